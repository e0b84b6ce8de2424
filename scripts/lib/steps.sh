# Sourced by the scripts so that no step fails in silence.
#   step NAME CMD...        runs CMD, its output shown as it comes
#   quiet_step NAME CMD...  runs CMD with its output kept back, shown only if it fails
# When CMD fails, a line names the step and the script exits with CMD's status.
# Any other command that fails under `set -e` is named by the ERR trap.

script_name=$(basename "$0")

fail_step() {
  echo "$script_name: step '$1' failed (exit $2)" >&2
  exit "$2"
}

step() {
  local name=$1 status=0
  shift
  "$@" || status=$?
  ((status == 0)) || fail_step "$name" "$status"
}

quiet_step() {
  local name=$1 status=0 log
  shift
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  ((status == 0)) || cat "$log" >&2
  rm -f "$log"
  ((status == 0)) || fail_step "$name" "$status"
}

trap 'echo "$script_name: failed at line $LINENO (exit $?): $BASH_COMMAND" >&2' ERR
