#!/bin/sh
# PLATFORM.COM under DOSBox (its Disney Sound Source on): what it prints, and errorlevel 0.
# usage: check_platform.sh DOSBOX PLATFORM.COM
set -eu
DOSBOX=$1 platform=$2
. "$(dirname "$0")/dosbox.sh"
require_dosbox
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
mkdir "$scratch/dos"
cp "$platform" "$scratch/dos/PLATFORM.COM"
run_and_record P PLATFORM.COM > "$scratch/batch"
dosbox_run "$scratch/dos" "$scratch/batch" 30
tr -d '\r' < "$scratch/dos/OUT.TXT" 2>/dev/null || echo "PLATFORM.COM printed nothing"
rc=$(tr -d '\r\n' < "$scratch/dos/RC.TXT" 2>/dev/null || echo none)
[ "$rc" = 0 ] || { echo "FAIL: errorlevel $rc"; exit 1; }
