#!/bin/sh
# A catalog signed after packing, with the real signing tool: it verifies,
# the player's reader streams a stored file from it byte-exact, and
# tessaly-pack lists, extracts, checks and describes it. A signed player
# loses its signature when packed and the catalog still plays.
set -eu
tool=$1 player=$2 wine=$3 work=$4
rm -rf "$work" && mkdir -p "$work/content" && cd "$work"
fail() { echo "signed catalog: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Tessaly test publisher" 2>/dev/null
sign() { osslsigncode sign -certs cert.pem -key key.pem -n "Tessaly test" -in "$1" -out "$2" >/dev/null; }
verify() { osslsigncode verify -CAfile cert.pem -in "$1" >/dev/null 2>&1; }

# 300,001 bytes: the player's reader streams it in three chunks.
head -c 300001 /dev/urandom > content/probe.bin
head -c 100 /dev/urandom > content/MAINMOVIE.SWF
"$wine" "$tool" config -o content/VLMCONFIG.XML >/dev/null
"$wine" "$tool" pack "$player" content -o catalog.exe >/dev/null
# The signer pads to 8 bytes before its table: make sure there is padding to skip.
if [ $(( $(stat -c %s catalog.exe) % 8 )) -eq 0 ]; then fail "the catalog needs no padding; change a size"; fi
sign catalog.exe signed.exe
verify signed.exe || fail "osslsigncode does not accept the signed catalog"

"$wine" signed.exe probe.bin streamed.bin || fail "the signed catalog's own reader failed with status $?"
cmp content/probe.bin streamed.bin || fail "the streamed file differs"
"$wine" "$tool" list signed.exe | tr -d '\r' | grep -q ' 300001  probe.bin$' || fail "list does not show probe.bin"
"$wine" "$tool" check signed.exe >/dev/null || fail "check refuses the signed catalog"
"$wine" "$tool" extract signed.exe probe.bin -C out >/dev/null
cmp content/probe.bin out/probe.bin || fail "the extracted file differs"
"$wine" "$tool" info signed.exe | tr -d '\r' > info.txt
grep -q '^  signature: present' info.txt || fail "info does not see the signature: $(cat info.txt)"
grep -q '^  package: 3 files' info.txt || fail "info does not see the package: $(cat info.txt)"

# Packing onto a signed player strips its signature, and says so.
sign "$player" signed-player.exe
"$wine" "$tool" pack signed-player.exe content -o from-signed.exe >said.txt 2>&1
grep -q "signature no longer fits the catalog and was removed" said.txt || fail "packing a signed player says nothing about its signature"
if verify from-signed.exe; then fail "a catalog of a signed player still claims its signature"; fi
"$wine" from-signed.exe probe.bin streamed2.bin || fail "the catalog of a signed player does not play"
cmp content/probe.bin streamed2.bin

# Repacking the signed catalog gives back the unsigned one, byte for byte.
"$wine" "$tool" pack signed.exe content -o repacked.exe --replace >/dev/null 2>&1
cmp catalog.exe repacked.exe || fail "repacking the signed catalog differs from the unsigned catalog"
echo "signed catalog: ok"
