#!/bin/sh
# tessaly-pack.exe's player options under Wine, from its command line: a
# control module, an icon and a version string outside ASCII reach the
# catalog, which still plays.
set -eu
tool=$1 player=$2 control=$3 icon=$4 wine=$5 work=$6
rm -rf "$work" && mkdir -p "$work/content" && cd "$work"
fail() { echo "windows branding: $*"; exit 1; }

head -c 1000 /dev/urandom > content/probe.bin
head -c 100 /dev/urandom > content/MAINMOVIE.SWF
"$wine" "$tool" config -o content/VLMCONFIG.XML >/dev/null
"$wine" "$tool" pack "$player" content -o branded.exe --control "$control" --icon "$icon" \
  --version-info "ProductVersion=2.0 Kätalog €" --version-info FileVersion=3.4.5.6 | tr -d '\r' > said.txt
grep -q '^control: .*, product version 9.0.16.0$' said.txt || fail "the module's version is not printed: $(cat said.txt)"
"$wine" "$tool" info branded.exe | tr -d '\r' > info.txt
grep -q '^  player: product version 1.2.0.5, file version 3.4.5.6$' info.txt ||
  fail "the binary versions are not told: $(cat info.txt)"
grep -q '^    ProductVersion: 2.0 Kätalog €$' info.txt || fail "the version string did not arrive: $(cat info.txt)"
"$wine" "$tool" info --json branded.exe | tr -d '\r' > info.json
grep -q '"fileVersion": "3.4.5.6"' info.json || fail "info --json lacks the file version: $(cat info.json)"
grep -q '^  control: embedded, product version 9.0.16.0 (older than 9.0.28.0' info.txt ||
  fail "the control did not arrive: $(cat info.txt)"
"$wine" branded.exe probe.bin streamed.bin || fail "the branded catalog does not play"
cmp content/probe.bin streamed.bin
if "$wine" "$tool" pack "$player" content -o refused.exe --control "$player" >/dev/null 2>&1; then
  fail "an executable was accepted as a control module"
fi
[ ! -e refused.exe ] || fail "a refused module left a catalog"
echo "windows branding: ok"
