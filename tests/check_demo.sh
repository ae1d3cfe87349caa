#!/bin/sh
# morvane-demo as a newcomer runs it: the key once the virtual tape has ended, then
# morvane-image info on what it wrote. usage: check_demo.sh DEMO MORVANE_IMAGE TAP
set -eu
demo=$1 image_tool=$2 tape=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > out
( n=0; while ! grep -q 'virtual tape has ended' out; do sleep 0.1; n=$((n + 1)); [ $n -lt 600 ] || break; done; echo ) |
  MORVANE_DEMO_TAPE="$tape" "$demo" > out
cat out
grep -qx 'Press a key on the PC to stop the transfert' out
"$image_tool" info image.tap
