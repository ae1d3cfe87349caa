# Running DOS programs under DOSBox, headless, for the tests (sourced).
# Needs $DOSBOX and $scratch (removed by the caller's trap).

require_dosbox()
{
    command -v "$DOSBOX" >/dev/null 2>&1 || {
        echo "dosbox is not installed (the DOS tests run MORVANE.COM under it): ./dev deps installs it"
        exit 1
    }
}

# Batch lines that run COMMAND, its output into OUT.TXT (or OUT), and write its
# errorlevel into RC.TXT (or RC): 0 to 9, 130 (a SIGINT's), or "other". A redirection
# on an IF line would empty the file even when the IF is false, so each level has its
# own label (DOS reads 8 characters of a label: TAG takes at most 4).
# usage: run_and_record TAG COMMAND [OUT RC]
run_and_record()
{
    out=${3:-OUT.TXT} rc=${4:-RC.TXT}
    echo "$2 > $out"
    for level in 131 130 10 9 8 7 6 5 4 3 2 1 0; do
        echo "IF ERRORLEVEL $level GOTO $1$level"
    done
    for level in 131 130 10 9 8 7 6 5 4 3 2 1 0; do
        echo ":$1$level"
        case $level in 131|10) echo "echo other > $rc" ;; *) echo "echo $level > $rc" ;; esac
        echo "GOTO $1E"
    done
    echo ":$1E"
}

# usage: dosbox_run DIR BATCH_FILE SECONDS [CONF_LINES]: DIR is drive C:, the lines of
# BATCH_FILE run there (as C:\RUN.BAT: DOSBox's own AUTOEXEC takes only a few lines),
# then DOSBox ends; a run longer than SECONDS fails.
dosbox_run()
{
    conf="$scratch/dosbox.conf"
    {
        printf '[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=dynamic\ncycles=max\n'
        printf '%s\n' "${4:-}"
        printf '[autoexec]\nmount c "%s"\nc:\nCALL RUN.BAT\nexit\n' "$1"
    } > "$conf"
    cp "$2" "$1/RUN.BAT"
    dosbox_status=0
    HOME="$scratch" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        timeout "$3" "$DOSBOX" -conf "$conf" -noconsole -exit > "$scratch/dosbox.log" 2>&1 || dosbox_status=$?
    if [ $dosbox_status -eq 124 ]; then
        echo "DOSBox did not finish within $3 s (a program hung); its log:"
        cat "$scratch/dosbox.log"
        exit 1
    elif [ $dosbox_status -ne 0 ]; then
        echo "DOSBox failed ($dosbox_status); its log:"
        cat "$scratch/dosbox.log"
        exit 1
    fi
}
