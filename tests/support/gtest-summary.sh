#!/usr/bin/env bash
# Runs a gtest command (after any emulator words) and passes only when the process exits 0 and
# gtest's own summary says the tests ran and none failed. A process that ends early, by _exit or
# a signal, prints no summary, so its exit code alone says nothing.
set -u
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
log=$(mktemp "${TMPDIR:-/tmp}/tavrin-gtest-XXXXXX")
trap 'rm -f "$log"' EXIT
# Into a file, not a pipe: a process the test leaves behind holding its output would keep a
# pipe's reader waiting for ever after the test itself has ended.
"$@" > "$log" 2>&1
status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "gtest-summary: the test process exited with status $status" >&2
  exit "$status"
fi
if ! grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.' "$log"; then
  echo "gtest-summary: the test process exited 0 without gtest's summary: it ended early" >&2
  exit 1
fi
if grep -q '^\[  FAILED  \]' "$log"; then
  echo "gtest-summary: gtest reported failures but the process exited 0" >&2
  exit 1
fi
exit 0
