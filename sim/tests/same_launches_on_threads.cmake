# Runs a test program twice, its launches' CTAs on one thread and then on
# THREADS, each appending its counter lines (QK_SIM_COUNTERS) to a file of
# its own, and fails unless both runs pass and the files are identical: every
# launch's outcome and counters, per CTA too, are the same for the seed.
#   cmake -DPROGRAM=... -DFILTER=... -DTHREADS=2 -DOUT=<dir> -P same_launches_on_threads.cmake
foreach(threads IN ITEMS 1 ${THREADS})
  set(file "${OUT}/counters-${threads}.jsonl")
  file(REMOVE "${file}")
  set(ENV{QK_SIM_THREADS} ${threads})
  set(ENV{QK_SIM_COUNTERS} "${file}")
  execute_process(COMMAND "${PROGRAM}" "--gtest_filter=${FILTER}" RESULT_VARIABLE failed OUTPUT_VARIABLE log
                  ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "${FILTER} failed on ${threads} thread(s):\n${log}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/counters-1.jsonl" "${OUT}/counters-${THREADS}.jsonl"
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the launches of ${FILTER} on ${THREADS} threads differ from those on one: "
                      "compare ${OUT}/counters-1.jsonl and ${OUT}/counters-${THREADS}.jsonl")
endif()
file(STRINGS "${OUT}/counters-1.jsonl" lines)
list(LENGTH lines n)
if(n EQUAL 0)
  message(FATAL_ERROR "${FILTER} launched nothing")
endif()
message(STATUS "${n} launches alike on 1 and ${THREADS} threads")
