# Checks that the plug-in library exports the CLAP and VST3 entry points and
# nothing else.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected GetPluginFactory ModuleEntry ModuleExit bundleEntry bundleExit clap_entry)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "expected exactly ${expected} to be exported, nm shows:\n${out}")
endif()
message(STATUS "exported: ${names}")
