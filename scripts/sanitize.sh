#!/usr/bin/env bash
# Builds the controller-link tests and the parser fuzz harness with the address (and undefined
# behaviour) sanitizer and with the thread sanitizer, runs the link tests under both and the
# harness for a bounded number of inputs; runs the list-edit tests (grids deleted and rebuilt under
# dialogs, reloads, edits on a shared list) under the address sanitizer too.
#   usage: scripts/sanitize.sh BUILD_ROOT      (makes BUILD_ROOT/asan and BUILD_ROOT/tsan)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_ROOT" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)
jobs=${JOBS:-2}
link_tests=(tst_orvenframe tst_transport tst_sockorvenx tst_orvenx)
test_regex="^($(IFS='|'; echo "${link_tests[*]}"))\$"
edit_tests=(tst_listeditor tst_sharedlist tst_sitecommands)
edit_regex="^($(IFS='|'; echo "${edit_tests[*]}"))\$"
fuzz_runs=${FUZZ_RUNS:-2000000}
fuzz_seconds=${FUZZ_SECONDS:-60}
export QT_QPA_PLATFORM=offscreen

configure() { # dir sanitizer
  CC=clang CXX=clang++ cmake -S "$top" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVEN_SANITIZE="$2" >/dev/null
}

echo "== address and undefined behaviour"
configure "$root/asan" address
cmake --build "$root/asan" -j "$jobs" --target "${link_tests[@]}" "${edit_tests[@]}" shared_list_peer fuzz_link_parser
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/asan" --output-on-failure -j "$jobs" -R "$test_regex"
# The widget tests leave what Qt and fontconfig keep until exit: leaks are not looked for there.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/asan" --output-on-failure -j "$jobs" -R "$edit_regex"

echo "== fuzzing the receive parser ($fuzz_runs inputs or $fuzz_seconds s)"
corpus="$root/asan/fuzz_corpus"
mkdir -p "$corpus"
cp -n "$top"/tools/fuzz/corpus/* "$corpus"/
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$root/asan/bin/fuzz_link_parser" -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" \
  -max_len=2048 -print_final_stats=1 "$corpus"

echo "== thread"
configure "$root/tsan" thread
cmake --build "$root/tsan" -j "$jobs" --target "${link_tests[@]}"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp" \
  ctest --test-dir "$root/tsan" --output-on-failure -j "$jobs" -R "$test_regex"

echo "== sanitizer runs passed"
