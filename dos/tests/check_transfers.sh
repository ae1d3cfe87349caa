#!/bin/sh
# The DOS build of the core (TRANSFER.COM, a scripted sender in place of the port) under
# DOSBox against the Linux build of the same core and sender: for every case the same
# status, the same messages and a byte-identical image.tap.
# usage: check_transfers.sh DOSBOX TRANSFER.COM LINUX_PROGRAM
set -eu
DOSBOX=$1 transfer=$2 linux=$3
. "$(dirname "$0")/dosbox.sh"
require_dosbox
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
mkdir "$scratch/linux" "$scratch/dos"
cp "$transfer" "$scratch/dos/TRANSFER.COM"

# name bits seed hold: lengths around a byte, around the 8 KB window that goes out to
# extended memory, a long one, a clock held for ever, and more than the buffer holds.
cat > "$scratch/cases" <<'CASES'
EMPTY 0 7 0
BITS3 3 7 0
BYTE 8 1 0
ZEROS13 13 0 0
WIN_LESS 65535 12345 0
WIN 65536 99 0
WIN_MORE 65541 4242 0
LONG 1000003 31337 0
HELD 21 5 1
FULL 6480100 2718281 0
CASES

: > "$scratch/autoexec"
n=0
while read -r name bits seed hold; do
    mkdir "$scratch/linux/$name" "$scratch/dos/$name"
    echo "$bits $seed $hold" > "$scratch/linux/$name/sender.cfg"
    cp "$scratch/linux/$name/sender.cfg" "$scratch/dos/$name/sender.cfg"
    status=0
    # Linux says its own messages on standard error, after its name; DOS, on standard
    # output, as they are. The banner is flushed before the capture, so it comes first.
    (cd "$scratch/linux/$name" && timeout 120 "$linux" > out.raw 2>&1) || status=$?
    sed 's/^morvane: //' "$scratch/linux/$name/out.raw" > "$scratch/linux/$name/out"
    echo $status > "$scratch/linux/$name/status"
    n=$((n + 1))
    { echo "cd \\$name"; run_and_record "L$n" "..\\TRANSFER.COM"; echo "cd \\"; } >> "$scratch/autoexec"
done < "$scratch/cases"

# Extended memory that fails during the capture: its block cut to 16 KB once 140,000
# bits are in, so that the third window (bytes 16384 to 24575) cannot go out. The
# capture ends there, errorlevel 3, and the image holds all 24,576 bytes: those of the
# Linux build for the first 196,608 bits.
mkdir "$scratch/linux/XMSFAIL" "$scratch/dos/XMSFAIL"
echo "196608 4242 0" > "$scratch/linux/XMSFAIL/sender.cfg"
echo "300000 4242 0 140000" > "$scratch/dos/XMSFAIL/sender.cfg"
(cd "$scratch/linux/XMSFAIL" && timeout 120 "$linux" > /dev/null 2>&1) || true
{ echo "cd \\XMSFAIL"; run_and_record X "..\\TRANSFER.COM"; echo "cd \\"; } >> "$scratch/autoexec"

dosbox_run "$scratch/dos" "$scratch/autoexec" 240

failed=0 passed=0
while read -r name bits seed hold; do
    l="$scratch/linux/$name" d="$scratch/dos/$name"
    problem=""
    if [ ! -f "$d/RC.TXT" ]; then
        problem="TRANSFER.COM did not run"
    elif [ "$(tr -d '\r\n' < "$d/RC.TXT")" != "$(cat "$l/status")" ]; then
        problem="status $(tr -d '\r\n' < "$d/RC.TXT") on DOS, $(cat "$l/status") on Linux"
    elif ! tr -d '\r' < "$d/OUT.TXT" | cmp -s - "$l/out"; then
        problem="the messages differ: $(tr -d '\r' < "$d/OUT.TXT" | tr '\n' '|') against $(tr '\n' '|' < "$l/out")"
    elif ! cmp -s "$d/IMAGE.TAP" "$l/image.tap"; then
        problem="image.tap differs: $(cmp "$d/IMAGE.TAP" "$l/image.tap" 2>&1 | head -1)"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name ($bits bits): $problem"
        failed=$((failed + 1))
    else
        echo "ok   $name ($bits bits): status $(cat "$l/status"), image of $(wc -c < "$l/image.tap") bytes"
        passed=$((passed + 1))
    fi
done < "$scratch/cases"
d="$scratch/dos/XMSFAIL"
xms_said=$(tr -d '\r' < "$d/OUT.TXT" 2>/dev/null | tail -2 | tr '\n' '|')
if [ "$(tr -d '\r\n' < "$d/RC.TXT" 2>/dev/null)" != 3 ]; then
    echo "FAIL XMSFAIL: errorlevel $(cat "$d/RC.TXT" 2>/dev/null) when extended memory failed"
    failed=$((failed + 1))
elif ! echo "$xms_said" | grep -q "^Extended memory failed during the capture: XMS error [0-9A-F][0-9A-F]h|image.tap holds the bits received before the failure|$"; then
    echo "FAIL XMSFAIL: it printed $xms_said"
    failed=$((failed + 1))
elif ! cmp -s "$d/IMAGE.TAP" "$scratch/linux/XMSFAIL/image.tap"; then
    echo "FAIL XMSFAIL: image.tap differs from the first 196608 bits': $(cmp "$d/IMAGE.TAP" "$scratch/linux/XMSFAIL/image.tap" 2>&1 | head -1)"
    failed=$((failed + 1))
else
    echo "ok   XMSFAIL (extended memory fails at the third window): errorlevel 3, $(echo "$xms_said" | cut -d'|' -f1), every byte taken in image.tap"
    passed=$((passed + 1))
fi

# A disk that fills up: the write fails, it is reported, and the status is 1.
mkdir "$scratch/dos/DISK"
python3 "$(dirname "$0")/blank_floppy.py" "$scratch/dos/DISK/FLOPPY.IMG"
echo "1200000 0 0" > "$scratch/dos/DISK/sender.cfg" # an image of 450,000 bytes
{
    echo "imgmount a C:\\DISK\\FLOPPY.IMG -t floppy"
    echo "copy C:\\DISK\\sender.cfg A:\\"
    echo "cd \\DISK"
    echo "A:"
    run_and_record D "C:\\TRANSFER.COM" C:OUT.TXT C:RC.TXT
    echo "C:"
} > "$scratch/disk"
dosbox_run "$scratch/dos" "$scratch/disk" 120
d="$scratch/dos/DISK"
disk_out=$(tr -d '\r' < "$d/OUT.TXT" 2>/dev/null | tail -1)
if [ "$(tr -d '\r\n' < "$d/RC.TXT" 2>/dev/null)" != 1 ]; then
    echo "FAIL DISK: errorlevel $(cat "$d/RC.TXT" 2>/dev/null) on a full disk"
    failed=$((failed + 1))
elif [ "$disk_out" != "Can't write image.tap: No space left on device" ]; then
    echo "FAIL DISK: on a full disk it printed: $disk_out"
    failed=$((failed + 1))
else
    echo "ok   DISK (1200000 bits onto a 360 KB floppy): status 1, $disk_out"
    passed=$((passed + 1))
fi

# The run must have met the cases that matter: a full buffer ends with status 2.
[ "$(cat "$scratch/linux/FULL/status")" = 2 ] || { echo "FAIL: the full buffer did not end with status 2"; failed=$((failed + 1)); }
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
