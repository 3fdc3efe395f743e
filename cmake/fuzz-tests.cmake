# The two ctest entries of a libFuzzer target, labelled `fuzz`:
#   fuzz_target_tests(TARGET CORPUS MAX_LEN [ENVIRONMENT ...])
# TARGET_seeds replays the committed seeds in CORPUS once; TARGET_fuzz fuzzes for FUZZ_SECONDS
# (read when the test runs, default 20) from those seeds and from what earlier runs found (kept in
# the build folder, never in the committed corpus), inputs up to MAX_LEN bytes. A failing input is
# left as BUILD/fuzz-work/TARGET/crash-* and replays with `TARGET FILE`. libFuzzer ends itself at
# its time; `timeout` ends a run that does not, a minute later.
function(fuzz_target_tests target corpus max_len)
  cmake_parse_arguments(F "" "" "ENVIRONMENT" ${ARGN})
  set(work "${CMAKE_BINARY_DIR}/fuzz-work/${target}")
  file(MAKE_DIRECTORY "${work}")
  add_test(NAME ${target}_seeds COMMAND ${target} -runs=0 "-artifact_prefix=${work}/" "${corpus}")
  add_test(NAME ${target}_fuzz
    COMMAND sh -c [[
      seconds=${FUZZ_SECONDS:-20}
      mkdir -p "$1/corpus" && rm -f "$1"/crash-* "$1"/leak-* "$1"/timeout-* "$1"/oom-* || exit 1
      timeout --kill-after=10 $((seconds + 60)) "$2" -max_total_time="$seconds" -max_len="$4" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$1/" "$1/corpus" "$3"]]
      sh "${work}" "$<TARGET_FILE:${target}>" "${corpus}" "${max_len}")
  set_tests_properties(${target}_seeds PROPERTIES TIMEOUT 60 LABELS fuzz ENVIRONMENT "${F_ENVIRONMENT}")
  set_tests_properties(${target}_fuzz PROPERTIES LABELS fuzz ENVIRONMENT "${F_ENVIRONMENT}")
endfunction()
