# Runs one fuzz target for SECONDS from its seeds, on a fresh scratch corpus
# in WORK, where a crashing input is also kept. Fails on any report.
#   cmake -DTARGET=<binary> -DSEEDS=<folder> -DWORK=<folder> -DSECONDS=<n> -P run_bounded.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
    -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(GLOB kept ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "${TARGET} failed (${rc}); the input is kept: ${kept}")
endif()
