#!/bin/sh
# The .TAPs an emulator loads that are not plain: made from a fixture, played by the
# demo's deck, and the capture's files byte for byte the .TAP's own (junk: without it).
#   junk_after  the fixture, then bytes where no file begins: said with their offset
#   short       the fixture cut within its data: the last file shorter than its header
#   no_data     the fixture cut right after its name's 0x00
# usage: check_demo_odd_tap.sh DEMO MORVANE_IMAGE FIXTURE.tap KIND
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 image_tool=$2 fixture=$3 kind=$4
odd=$(mktemp -d)
trap 'rm -rf "$odd"' EXIT
expected=$odd/odd.tap
case $kind in
  junk_after) { cat "$fixture"; printf 'junk after the last file\n'; } > "$odd/odd.tap"; expected=$fixture ;;
  short) head -c 100 "$fixture" > "$odd/odd.tap" ;;
  no_data) head -c 16 "$fixture" > "$odd/odd.tap" ;;
  *) echo "check_demo_odd_tap: unknown kind $kind"; exit 2 ;;
esac
out=$(CHECK_DEMO_TAP_BACK=$expected sh "$here/check_demo.sh" "$demo" "$image_tool" "$odd/odd.tap" 2>&1) || {
  echo "$out"
  exit 1
}
echo "$out"
if [ "$kind" = junk_after ]; then
  size=$(wc -c < "$fixture" | tr -d ' ')
  echo "$out" | grep -q "warning: .*odd.tap: 25 bytes at offset $size (no sync bytes and 0x24) begin no file" || {
    echo "check_demo_odd_tap: no warning naming the junk's offset and length"
    exit 1
  }
fi
