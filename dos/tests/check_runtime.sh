#!/bin/sh
# RUNTIME.COM under DOSBox against the same program on Linux: the same output (DOS ends
# its lines with CR LF), the same files and the same status.
# usage: check_runtime.sh DOSBOX RUNTIME.COM LINUX_PROGRAM
set -eu
DOSBOX=$1 runtime=$2 linux=$3
. "$(dirname "$0")/dosbox.sh"
require_dosbox
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
mkdir "$scratch/linux" "$scratch/dos"
linux_status=0
(cd "$scratch/linux" && timeout 20 "$linux" > out) || linux_status=$?
cp "$runtime" "$scratch/dos/RUNTIME.COM"
run_and_record R RUNTIME.COM > "$scratch/batch"
dosbox_run "$scratch/dos" "$scratch/batch" 30
tr -d '\r' < "$scratch/dos/OUT.TXT" > "$scratch/dos.out"
if ! diff "$scratch/linux/out" "$scratch/dos.out"; then
    echo "FAIL: the DOS runtime's output (>) differs from the C library's (<)"
    exit 1
fi
for file in rt.bin cut.bin; do
    dos_file=$(echo "$file" | tr a-z A-Z)
    if ! cmp -s "$scratch/linux/$file" "$scratch/dos/$dos_file"; then
        echo "FAIL: $file differs: $(od -An -tx1 "$scratch/linux/$file") on Linux, $(od -An -tx1 "$scratch/dos/$dos_file" 2>&1) on DOS"
        exit 1
    fi
done
if [ "$(tr -d '\r\n' < "$scratch/dos/RC.TXT")" != "$linux_status" ]; then
    echo "FAIL: errorlevel $(tr -d '\r\n' < "$scratch/dos/RC.TXT") on DOS, status $linux_status on Linux"
    exit 1
fi
cat "$scratch/dos.out"
echo
echo "the same output and status ($linux_status) on DOS and Linux"
