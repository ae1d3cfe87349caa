#!/bin/sh
# morvane-demo on a long tape (the .TAPs given, one after another) from a deck off speed
# with 10 us of jitter, to a PC that stalls 400 ms every 2 s of tape: the .TAP that
# morvane-image makes of the capture is the tape's, byte for byte.
# usage: check_demo_long.sh DEMO MORVANE_IMAGE SPEED TAP...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 image_tool=$2 speed=$3
shift 3
absolute() { case $1 in /* | "") echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
demo=$(absolute "$demo") image_tool=$(absolute "$image_tool")
taps=
for tap in "$@"; do
  taps="$taps $(absolute "$tap")"
done
. "$here/demo_scratch.sh"
# shellcheck disable=SC2086 # the list of .TAPs, each an absolute path without spaces
cat $taps > tape.tap
"$demo" --tape tape.tap --speed "$speed" --jitter 10 --pc-stall 400 < /dev/null > out 2>&1 &
pid=$!
status=0
wait "$pid" || status=$?
pid=
tail -n 2 out
[ "$status" -eq 0 ] || { echo "check_demo_long: morvane-demo ended with status $status"; exit 1; }
grep -q 'all of it is sent; the capture stops' out || { echo "check_demo_long: the capture stopped early"; exit 1; }
"$image_tool" tap image.tap back.tap > report 2>&1 || { cat report; echo "check_demo_long: morvane-image tap failed"; exit 1; }
cmp tape.tap back.tap || { cat report; echo "check_demo_long: the .TAP is not the tape's"; exit 1; }
echo "check_demo_long: the .TAP back byte for byte ($(wc -c < tape.tap) bytes)"
