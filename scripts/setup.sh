#!/bin/sh
# Installs what the build, the tests and the demo need on a Debian machine.
# Quick and silent when everything is already there.
set -eu

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

for pkg in cmake make g++ clang clang-tidy libclang-rt-14-dev python3 googletest \
           g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix libz-mingw-w64-dev zlib1g-dev \
           wine wine32:i386 xvfb xauth imagemagick osslsigncode openssl; do
  have_pkg "$pkg" || need="$need $pkg"
done

[ -z "$need" ] && exit 0

echo "setup: installing$need"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need >/dev/null
