#!/bin/sh
# What morvane-demo says as it plays a recording that make_wav makes here, and the status
# it ends with, for the test to match; in a scratch directory of its own.
# usage: check_demo_says.sh DEMO MAKE_WAV TAPE KIND [DEMO OPTION]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 make_wav=$2 tape=$3 kind=$4
shift 4
. "$here/demo_scratch.sh"
"$make_wav" "$tape" rec.wav "$kind" 44100
status=0
"$demo" --wav rec.wav "$@" < /dev/null > out 2>&1 || status=$?
cat out
echo "status $status"
