# The shell tests' checks: `check <what> <command...>` runs the command, counts its result and
# prints it; a script ends with `echo "$passed passed, $failed failed"` and its status.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
