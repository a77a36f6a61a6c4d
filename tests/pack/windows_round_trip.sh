#!/bin/sh
# tessaly-pack.exe under Wine: config, pack, list, check, extract, byte-exact.
set -eu
tool=$1 wine=$2 work=$3
rm -rf "$work" && mkdir -p "$work/content" && cd "$work"
head -c 3000 /dev/urandom > player.exe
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
echo "windows round trip: ok"
