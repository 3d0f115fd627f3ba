# The test that a fuzz target sees the code it tests: run on an empty input, then on its seed
# corpus (no fresh inputs either time), the coverage libFuzzer counts when the corpus is loaded
# must grow over the seeds by at least GROWTH edges. A library built without coverage
# instrumentation adds no edges whatever the seeds reach, and the growth stays at what the
# target's own few lines give.
#   cmake -DPROGRAM=fuzz_x -DSEEDS=a,b,c -DEMPTY=empty-file -DGROWTH=n -P fuzz_coverage_check.cmake
function(inited_coverage inputs result)
  execute_process(COMMAND ${PROGRAM} -runs=0 -max_len=4096 -seed=1 -timeout=10 -seed_inputs=${inputs}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} on ${inputs} failed (${status}):\n${out}")
  endif()
  string(REGEX MATCH "INITED cov: ([0-9]+)" found "${out}")
  if(NOT found)
    message(FATAL_ERROR "${PROGRAM} printed no INITED coverage:\n${out}")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

inited_coverage(${EMPTY} empty)
inited_coverage(${SEEDS} seeded)
math(EXPR growth "${seeded} - ${empty}")
message(STATUS "${PROGRAM}: coverage ${empty} on an empty input, ${seeded} over the seeds (growth ${growth})")
if(growth LESS GROWTH)
  message(FATAL_ERROR "${PROGRAM}: the seeds add ${growth} edges to an empty input's ${empty}, fewer than "
                      "${GROWTH}: is the library under test built with -fsanitize=fuzzer-no-link?")
endif()
