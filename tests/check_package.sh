#!/bin/sh
# Builds the Debian package, checks it with lintian, unpacks it into a scratch root and
# runs the programs from there (morvane behind the test double of libieee1284, as an
# unprivileged user when run as root).
# usage: check_package.sh BUILD_DIR FAKE_LIBRARY FIXTURE_TAP
set -eu
build=$1 fake=$2 fixture=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 129' HUP INT TERM
fail() { echo "$*"; exit 1; }
# Everything the unprivileged run needs lives here, readable by any user: the clone may
# sit in a private directory (root's home is 0700).
chmod 755 "$scratch"
cd "$build"
cpack -G DEB -B "$scratch/pkg" >/dev/null
deb=$(ls "$scratch"/pkg/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
echo "$depends" | grep -q 'libieee1284-3' || fail "no dependency on the libieee1284 runtime"
echo "$depends" | grep -q 'libpng16' || fail "no dependency on the libpng runtime (morvane-image's pictures)"

if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational tags are shown.
  lintian --info "$deb" > "$scratch/lintian" 2>&1 || true
  cat "$scratch/lintian"
  ! grep -q '^[EW]:' "$scratch/lintian" || fail "lintian found errors or warnings"
else
  echo "lintian is not installed (./dev deps installs it): package not checked"
fi

dpkg -x "$deb" "$scratch/root"
for f in usr/bin/morvane usr/bin/morvane-image usr/share/man/man1/morvane.1.gz usr/share/man/man1/morvane-image.1.gz \
         usr/share/doc/morvane/copyright usr/share/doc/morvane/changelog.gz usr/share/doc/morvane/README.md usr/share/morvane/MORVANE.COM; do
  [ -e "$scratch/root/$f" ] || fail "missing from the package: $f"
done
# The installed README speaks to the package's user: no build tree, no ./dev.
readme="$scratch/root/usr/share/doc/morvane/README.md"
! grep -n 'build/\|\./dev\|cmake' "$readme" || fail "the installed README points into a build tree (the lines above)"
grep -q '/usr/share/morvane/sender.wav' "$readme" || fail "the installed README does not name /usr/share/morvane/sender.wav"
# Nor the source: no file of it, and nothing outside what the user has (../).
! grep -nE '[A-Za-z0-9_]\.(cpp|h|s|py|sh|cmake)\b|\.\./' "$readme" ||
  fail "the installed README names source files or paths outside the package (the lines above)"
for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# morvane: a short capture, stopped by the end of its input once the sender is done.
work="$scratch/work"
mkdir "$work" && chmod 777 "$work"
cp "$fake" "$scratch/fake_ieee1284.so" && chmod 644 "$scratch/fake_ieee1284.so"
printf '1011001110001111' > "$work/bits"
as_user=""
[ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
mkfifo "$scratch/key"
(cd "$work" && exec env -i LD_PRELOAD="$scratch/fake_ieee1284.so" FAKE1284_BITS="$work/bits" \
  FAKE1284_DONE="$work/done" $as_user "$scratch/root/usr/bin/morvane" < "$scratch/key" > "$work/out" 2>&1) &
pid=$!
exec 3> "$scratch/key"
# The key once the double has sent every bit, or at once when morvane has ended.
while [ ! -e "$work/done" ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done
echo >&3
exec 3>&-
status=0
wait $pid || status=$?
[ $status -eq 0 ] && grep -qx 'Morvane v2.0' "$work/out" || { echo "morvane ended with status $status and printed:"; cat "$work/out"; exit 1; }
[ "$(od -An -tx1 "$work/image.tap" | tr -d ' \n')" = "a5495492ab" ] || { echo "unexpected image"; od -An -tx1 "$work/image.tap"; exit 1; }

# morvane-image on that image: no file on it, so status 1 and a summary.
status=0
"$scratch/root/usr/bin/morvane-image" info "$work/image.tap" > "$work/report" || status=$?
[ $status -eq 1 ] && grep -q '^Summary: 0 files' "$work/report" || { echo "morvane-image said ($status):"; cat "$work/report"; exit 1; }
"$scratch/root/usr/bin/morvane-image" wav "$work/image.tap" "$work/out.wav" >/dev/null
echo "installed programs ran"
