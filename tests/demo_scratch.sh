# Sourced by the demo's checks: a directory of their own to run the demo in, entered, and
# removed on the way out with the demo (its pid in $pid) stopped.
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$work"
: > out
