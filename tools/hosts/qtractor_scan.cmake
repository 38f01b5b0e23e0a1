# Runs Qtractor's headless plug-in scanner on the built .clap. The scanner
# reads "CLAP:<file>" requests on stdin and prints one line per plug-in,
# "CLAP|<name>|<audio ins>:<audio outs>|<midi>|<params>|<features>|...". It
# exits 0 even when it cannot load the file, so the printed line is checked.
if(NOT SCANNER)
  message(FATAL_ERROR "qtractor_plugin_scan not found: install the qtractor package (scripts/setup)")
endif()
set(request "${CMAKE_CURRENT_BINARY_DIR}/qtractor_scan_request.txt")
file(WRITE "${request}" "CLAP:${PLUGIN}\n")
execute_process(COMMAND ${LAUNCHER} ${SCANNER} INPUT_FILE "${request}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
message(STATUS "scanner exit ${rc}, output:\n${out}${err}")
if(NOT out MATCHES "(^|\n)CLAP\\|Lathewell Declicker\\|2:2\\|0:0\\|4:0\\|GUI,EXT,RT\\|")
  message(FATAL_ERROR "the scanner did not report \"Lathewell Declicker\" with 2:2 audio ports, four parameters and its gui")
endif()
