#!/bin/sh
# tessaly-pack.exe under Wine: config, pack, list, check, extract, byte-exact.
set -eu
tool=$1 player=$2 wine=$3 work=$4
rm -rf "$work" && mkdir -p "$work/content" && cd "$work"
cp "$player" player.exe
for i in 1 2 10; do head -c $((i * 777)) /dev/urandom > "content/Page$i.swf"; done
head -c 100 /dev/urandom > content/MAINMOVIE.SWF
"$wine" "$tool" config -o content/VLMCONFIG.XML --title "Catalog"
"$wine" "$tool" pack player.exe content -o catalog.exe
"$wine" "$tool" list catalog.exe | tr -d '\r' > listing.txt
grep -q "Page10.swf" listing.txt
[ "$(sed -n 3p listing.txt | awk '{print $3}')" = "Page2.swf" ]
"$wine" "$tool" check catalog.exe
"$wine" "$tool" extract catalog.exe -C out >/dev/null
for f in Page1.swf Page2.swf Page10.swf MAINMOVIE.SWF VLMCONFIG.XML; do cmp "content/$f" "out/$f"; done
cp catalog.exe before.exe
"$wine" "$tool" pack catalog.exe content -o catalog.exe --replace >/dev/null
cmp before.exe catalog.exe
if "$wine" "$tool" check player.exe >/dev/null 2>&1; then echo "check accepted a file without a package"; exit 1; fi
# The Windows build's own conventions: /? is help, a usage error is one line and 2.
"$wine" "$tool" "/?" | tr -d '\r' | grep -q "^usage:" || { echo "/? does not print the help"; exit 1; }
"$wine" "$tool" pack "/?" | tr -d '\r' | grep -q "^usage: tessaly-pack pack" || { echo "pack /? is not pack's help"; exit 1; }
status=0; "$wine" "$tool" list a b >said.txt || status=$?
[ "$status" = 2 ] && [ "$(tr -d '\r' < said.txt | wc -l)" = 2 ] || { echo "a usage error: $status, $(cat said.txt)"; exit 1; }
echo "windows round trip: ok"
