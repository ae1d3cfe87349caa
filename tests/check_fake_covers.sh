#!/bin/sh
# usage: check_fake_covers.sh PROGRAM FAKE_LIBRARY
set -eu
missing=0
for f in $(nm -D --undefined-only "$1" | awk '/ieee1284_/ {print $NF}'); do
  if ! nm -D --defined-only "$2" | awk '{print $NF}' | grep -qx "$f"; then
    echo "the test double lacks $f"
    missing=1
  fi
done
exit $missing
