#!/bin/sh
# Every option that morvane-demo --help lists is in morvane-demo(1), and every range the
# help gives is there too.
# usage: check_demo_help.sh DEMO MAN_PAGE
set -eu
demo=$1 page=$2
help=$("$demo" --help)
text=$(sed 's/\\-/-/g' "$page")
status=0
for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z-]*' | sort -u); do
  printf '%s\n' "$text" | grep -q -- "^\.B[IR]* .*$option\b" || { echo "morvane-demo(1) has no entry for $option"; status=1; }
done
printf '%s\n' "$help" | grep -o -- '-*[0-9][0-9]* to [0-9][0-9]*' | sort -u | while read -r range; do
  printf '%s\n' "$text" | grep -q -- "$range" || { echo "morvane-demo(1) does not give the range $range"; exit 1; }
done || status=1
[ "$status" -eq 0 ] && echo "help and manual page agree"
exit "$status"
