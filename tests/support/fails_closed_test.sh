#!/usr/bin/env bash
# The test runner turns red on a loop that outlives its limit and on a process that leaves in
# the middle of a test with status 0: each is run as ctest runs a GTK test, and must fail for
# the reason it was made for.
#   fails_closed_test.sh <gtk_tests> <command words that ctest puts in front of a GTK test...>
set -u
bin=$1
shift
check() {
  local filter=$1 want=$2 out status
  shift 2
  out=$("$@" "$bin" --gtest_also_run_disabled_tests "--gtest_filter=$filter" 2>&1)
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL: $filter was reported passed:"; echo "$out"; return 1
  fi
  if ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: $filter failed (status $status) but not because: $want"; echo "$out"; return 1
  fi
  echo "ok: $filter fails (status $status): $want"
}
ok=0
check GtkFailsClosed.DISABLED_LoopPastItsLimit \
  "the event loop was still running at the time limit" "$@" || ok=1
check GtkFailsClosed.DISABLED_LoopPastItsLimit \
  "app.exit() was called after the event loop had ended" "$@" || ok=1
check GtkFailsClosed.DISABLED_EndsInTheMiddle "without gtest's summary" "$@" || ok=1
exit "$ok"
