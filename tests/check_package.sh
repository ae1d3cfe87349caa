#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root and runs both programs
# from there (morvane behind the test double of libieee1284, as an unprivileged user
# when run as root). usage: check_package.sh BUILD_DIR FAKE_LIBRARY FIXTURE_TAP
set -eu
build=$1 fake=$2 fixture=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cd "$build"
cpack -G DEB -B "$scratch/pkg" >/dev/null
deb=$(ls "$scratch"/pkg/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
echo "$depends" | grep -q 'libieee1284-3' || { echo "no dependency on the libieee1284 runtime"; exit 1; }
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/morvane usr/bin/morvane-image usr/share/man/man1/morvane.1.gz usr/share/man/man1/morvane-image.1.gz usr/share/morvane/MORVANE.COM; do
  [ -e "$scratch/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
for m in morvane morvane-image; do
  warnings=$(man --warnings -l "$scratch/root/usr/share/man/man1/$m.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$m.1: $warnings"; exit 1; }
done

# morvane: a short capture, stopped by the end of its input once the sender is done.
work="$scratch/work"
mkdir "$work" && chmod 777 "$work"
printf '1011001110001111' > "$work/bits"
as_user=""
[ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
( while [ ! -e "$work/done" ]; do sleep 0.05; done; echo ) | (cd "$work" && \
  env -i LD_PRELOAD="$fake" FAKE1284_BITS="$work/bits" FAKE1284_DONE="$work/done" \
  $as_user "$scratch/root/usr/bin/morvane" > "$work/out")
grep -qx 'Morvane v2.0' "$work/out" || { echo "morvane printed:"; cat "$work/out"; exit 1; }
[ "$(od -An -tx1 "$work/image.tap" | tr -d ' \n')" = "a5495492ab" ] || { echo "unexpected image"; od -An -tx1 "$work/image.tap"; exit 1; }

# morvane-image on that image: no file on it, so status 1 and a summary.
set +e
"$scratch/root/usr/bin/morvane-image" info "$work/image.tap" > "$work/report"
status=$?
set -e
[ $status -eq 1 ] && grep -q '^Summary: 0 files' "$work/report" || { echo "morvane-image said ($status):"; cat "$work/report"; exit 1; }
"$scratch/root/usr/bin/morvane-image" wav "$work/image.tap" "$work/out.wav" >/dev/null
echo "installed programs ran"
