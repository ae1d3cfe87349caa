#!/bin/sh
# morvane-demo as a newcomer runs it with no one at the keyboard (standard input no
# terminal): it plays the whole tape, stops by itself, then morvane-image info on what it
# wrote. Ends at once, failing, if the demo dies first.
# With CHECK_DEMO_TAP_BACK=FILE.tap, the files found in the capture must be that .TAP's,
# byte for byte.
# usage: check_demo.sh DEMO MORVANE_IMAGE TAP [DEMO OPTION]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 image_tool=$2 tape=$3
shift 3
absolute() { case $1 in /* | "") echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
demo=$(absolute "$demo") image_tool=$(absolute "$image_tool") tape=$(absolute "$tape")
tap_back=$(absolute "${CHECK_DEMO_TAP_BACK:-}")
. "$here/demo_scratch.sh"
MORVANE_DEMO_TAPE="$tape" "$demo" "$@" < /dev/null > out 2>&1 &
pid=$!
n=0
while kill -0 "$pid" 2>/dev/null; do
  n=$((n + 1))
  if [ $n -ge 600 ]; then
    cat out
    echo "check_demo: morvane-demo still running after 60 s"
    exit 1
  fi
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
cat out
if ! grep -q 'virtual tape has ended' out; then
  echo "check_demo: morvane-demo ended (status $status) before its tape did"
  exit 1
fi
[ "$status" -eq 0 ] || { echo "check_demo: morvane-demo ended with status $status"; exit 1; }
grep -qx 'Press a key on the PC to stop the transfert' out
grep -q 'of the tape played' out
grep -q 'all of it is sent; the capture stops' out
grep -q '^morvane: image.tap: ' out
if [ -z "$tap_back" ]; then
  exec "$image_tool" info image.tap
fi
# Status 1 is also a file shorter than its header says, as the .TAP's own may be.
"$image_tool" tap image.tap back.tap || [ $? -eq 1 ]
cmp back.tap "$tap_back"
echo "check_demo: the capture's files are $(basename "$tap_back"), byte for byte"
