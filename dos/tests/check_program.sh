#!/bin/sh
# MORVANE.COM itself under DOSBox, whose port has no sender: with its Disney Sound
# Source off every status read gives 0xFF (a clock held asserted, data 1), with it on
# 0x07 after 0xFF has been written (no clock). A key typed ahead ends each capture.
# usage: check_program.sh DOSBOX MORVANE.COM TYPEKEY.COM KEYLEFT.COM
set -eu
DOSBOX=$1 program=$2 typekey=$3 keyleft=$4
. "$(dirname "$0")/dosbox.sh"
require_dosbox
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
failed=0 passed=0
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
pass() { echo "ok   $1"; passed=$((passed + 1)); }
hex() { od -An -tx1 "$1" | tr -d ' \n'; }
crlf() { printf '%s\r\n' "$@"; }
messages=$(crlf "Morvane v2.0" "Start the tape player and type RUN on the Oric" "Press a key on the PC to stop the transfert" | od -An -tx1 | tr -d ' \n')

# One DOSBox run of the cases named, each in its own directory. usage: run CONF CASE...
run()
{
    conf=$1
    shift
    drive="$scratch/drive"
    rm -rf "$drive"
    mkdir "$drive"
    cp "$program" "$drive/MORVANE.COM"
    cp "$typekey" "$drive/TYPEKEY.COM"
    cp "$keyleft" "$drive/KEYLEFT.COM"
    : > "$scratch/batch"
    n=0
    for c in "$@"; do
        n=$((n + 1))
        mkdir "$drive/$c"
        key=""
        [ "$c" != CTRLC ] || key=" C"
        {
            echo "cd \\$c"
            echo "..\\TYPEKEY.COM$key"
            run_and_record "M$n" "..\\MORVANE.COM"
            run_and_record "K$n" "..\\KEYLEFT.COM" KEY.TXT KEYRC.TXT
            echo "cd \\"
        } >> "$scratch/batch"
        case $c in
        DIR) mkdir "$drive/DIR/IMAGE.TAP" ;;
        OLD) echo "an old capture" > "$drive/OLD/IMAGE.TAP" ;;
        esac
    done
    dosbox_run "$drive" "$scratch/batch" 60 "$conf"
}
rc() { tr -d '\r\n' < "$drive/$1/RC.TXT" 2>/dev/null || echo "none"; }
key_left() { [ "$(tr -d '\r\n' < "$drive/$1/KEYRC.TXT" 2>/dev/null)" = 1 ]; }

run "[speaker]
disney=false" HELD DIR CTRLC
# 0xFF: one bit, a 1, acknowledged, then its clock is never released; the key ends it.
if [ "$(rc HELD)" != 0 ]; then fail "held clock: errorlevel $(rc HELD)"
elif [ "$(hex "$drive/HELD/OUT.TXT")" != "$messages" ]; then fail "held clock: printed $(cat -A "$drive/HELD/OUT.TXT")"
elif [ "$(hex "$drive/HELD/IMAGE.TAP")" != aaaa ]; then fail "held clock: image $(hex "$drive/HELD/IMAGE.TAP")"
elif ! key_left HELD; then fail "held clock: the key was taken"
else pass "a clock held asserted gives one bit 1 (image AA AA), the typed-ahead key ends the capture and stays, errorlevel 0"
fi
if [ "$(rc DIR)" != 1 ]; then fail "directory IMAGE.TAP: errorlevel $(rc DIR)"
# DOS's reason is its own: DOSBox says the path is not found, MS-DOS denies access.
elif [ "$(head -1 "$drive/DIR/OUT.TXT")" != "$(crlf "Can't open image.tap for writing")" ] ||
    ! sed -n 2p "$drive/DIR/OUT.TXT" | grep -q "^image.tap: [A-Z][a-z ]*.$" ||
    [ "$(wc -l < "$drive/DIR/OUT.TXT")" != 2 ]; then fail "directory IMAGE.TAP: printed $(cat -A "$drive/DIR/OUT.TXT")"
else pass "a directory IMAGE.TAP: the open message, then DOS's reason ($(sed -n 2p "$drive/DIR/OUT.TXT" | tr -d '\r')), errorlevel 1"
fi
# Ctrl-C ends the capture as a key does, keeps the bit taken, and then the program
# ends with 130, as a shell shows a SIGINT.
if [ "$(rc CTRLC)" != 130 ]; then fail "Ctrl-C: errorlevel $(rc CTRLC)"
elif [ "$(hex "$drive/CTRLC/IMAGE.TAP")" != aaaa ]; then fail "Ctrl-C: image $(hex "$drive/CTRLC/IMAGE.TAP")"
elif ! grep -q "The capture was interrupted" "$drive/CTRLC/OUT.TXT"; then fail "Ctrl-C: printed $(cat -A "$drive/CTRLC/OUT.TXT")"
else pass "Ctrl-C typed ahead: the bit taken is kept, errorlevel 130"
fi

run "" OLD
if [ "$(rc OLD)" != 0 ]; then fail "no clock: errorlevel $(rc OLD)"
elif [ "$(hex "$drive/OLD/OUT.TXT")" != "$messages" ]; then fail "no clock: printed $(cat -A "$drive/OLD/OUT.TXT")"
elif [ -s "$drive/OLD/IMAGE.TAP" ]; then fail "no clock: image $(hex "$drive/OLD/IMAGE.TAP")"
else pass "no clock (0x07): the old image.tap emptied, nothing captured, errorlevel 0"
fi

run "[speaker]
disney=false
[dos]
xms=false" NOXMS
if [ "$(rc NOXMS)" != 1 ]; then fail "no XMS: errorlevel $(rc NOXMS)"
elif ! grep -q "^No extended memory" "$drive/NOXMS/OUT.TXT"; then fail "no XMS: printed $(cat -A "$drive/NOXMS/OUT.TXT")"
elif [ -e "$drive/NOXMS/IMAGE.TAP" ]; then fail "no XMS: image.tap was created"
else pass "no XMS driver: says so, errorlevel 1, no image.tap"
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
