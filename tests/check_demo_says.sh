#!/bin/sh
# What morvane-demo says as it plays a recording that make_wav makes here, the status it
# ends with, and morvane-image's report of the image.tap it wrote, for the test to
# match; in a scratch directory of its own.
# usage: check_demo_says.sh DEMO MORVANE_IMAGE MAKE_WAV TAPE KIND [DEMO OPTION]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
demo=$1 image_tool=$2 make_wav=$3 tape=$4 kind=$5
shift 5
. "$here/demo_scratch.sh"
"$make_wav" "$tape" rec.wav "$kind" 44100
status=0
"$demo" --wav rec.wav "$@" < /dev/null > out 2>&1 || status=$?
cat out
echo "status $status"
if [ -s image.tap ]; then "$image_tool" info image.tap; fi
