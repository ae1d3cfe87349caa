#!/bin/sh
# A byte that arrives on morvane-demo's piped input is its key: given once a tenth of a
# long tape has played, the capture stops there, before the tape's end, with what came.
# usage: check_demo_key.sh DEMO MORVANE_IMAGE TAP
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 image_tool=$2 tape=$3
. "$here/demo_scratch.sh"
mkfifo keys
"$demo" --tape "$tape" < keys > out 2>&1 &
pid=$!
exec 3> keys # the input open, no byte on it yet
n=0
until grep -q '10% of the tape played' out; do
  if ! kill -0 "$pid" 2>/dev/null; then cat out; echo "check_demo_key: morvane-demo ended first"; exit 1; fi
  n=$((n + 1))
  [ $n -lt 600 ] || { cat out; echo "check_demo_key: no progress after 60 s"; exit 1; }
  sleep 0.1
done
echo >&3 # the key
status=0
wait "$pid" || status=$?
pid=
exec 3>&-
cat out
echo "status $status"
"$image_tool" info image.tap
