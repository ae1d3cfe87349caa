#!/bin/sh
# usage: check_fake_covers.sh PROGRAM FAKE_LIBRARY [KERNEL_DOUBLE]
# Every libieee1284 function the program imports must come from the library's double;
# with the kernel's double, every call into the system that the real libieee1284
# imports must come from that double (its pure helpers aside), so that no access to
# the kernel's ports escapes it.
set -eu
missing=0
for f in $(nm -D --undefined-only "$1" | awk '/ieee1284_/ {print $NF}'); do
  if ! nm -D --defined-only "$2" | awk '{print $NF}' | grep -qx "$f"; then
    echo "the test double lacks $f"
    missing=1
  fi
done
if [ $# -ge 3 ]; then
  library=$(ldd "$1" | awk '/libieee1284/ {print $3}')
  [ -n "$library" ] || { echo "the program does not link libieee1284"; exit 1; }
  pure=' __ctype_b_loc __cxa_finalize __errno_location __fdelt_chk __gmon_start__ __sprintf_chk __stack_chk_fail
    __vfprintf_chk _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable calloc free malloc realloc getenv
    localtime strftime gettimeofday puts qsort strchr strcmp strdup strlen strspn strstr strtol strtoul
    fgets fclose fileno stderr'
  pure=" $(echo $pure) "
  for f in $(nm -D --undefined-only "$library" | awk '{sub(/@.*/, "", $NF); print $NF}'); do
    case "$pure" in *" $f "*) continue ;; esac
    if ! nm -D --defined-only "$3" | awk '{print $NF}' | grep -qx "$f"; then
      echo "the scripted kernel lacks $f, which $library calls"
      missing=1
    fi
  done
fi
exit $missing
