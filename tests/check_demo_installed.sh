#!/bin/sh
# morvane-demo as cmake --install lays it out, run from there with its default tape:
# it finds the sender and the tape under share/morvane, nothing of the build tree.
# usage: check_demo_installed.sh BUILD_DIR MORVANE_IMAGE
set -eu
build=$1 image_tool=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cmake --install "$build" --prefix "$prefix/usr" > /dev/null
test -r "$prefix/usr/share/morvane/sender.tap"
test -r "$prefix/usr/share/morvane/ludo-titl.tap"
# A copy elsewhere: it may only use what sits beside it.
mv "$prefix/usr" "$prefix/moved"
sh "$here/check_demo.sh" "$prefix/moved/bin/morvane-demo" "$image_tool" ""
