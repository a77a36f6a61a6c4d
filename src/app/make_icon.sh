#!/bin/sh
# Writes the player's icon file (.ico) to $1: a teal tile with a white "T" in
# 16, 32 and 48 pixels, 32-bit with alpha, so that no binary file is kept with
# the sources.
set -eu

le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

mask_row_bytes() { echo $(((($1 + 31) / 32) * 4)); }
image_bytes() { echo $((40 + $1 * $1 * 4 + $1 * $(mask_row_bytes "$1"))); }

# One pixel, blue-green-red-alpha, for (x, y) counted from the top left.
pixel() {  # size x y
  s=$1 x=$2 y=$3
  cut=$((s / 8))
  if [ $((x + y)) -lt "$cut" ] || [ $((s - 1 - x + y)) -lt "$cut" ] ||
     [ $((x + s - 1 - y)) -lt "$cut" ] || [ $((2 * s - 2 - x - y)) -lt "$cut" ]; then
    printf '\000\000\000\000'
  elif { [ $((y * 20)) -ge $((s * 4)) ] && [ $((y * 20)) -lt $((s * 7)) ] &&
         [ $((x * 20)) -ge $((s * 4)) ] && [ $((x * 20)) -lt $((s * 16)) ]; } ||
       { [ $((y * 20)) -ge $((s * 4)) ] && [ $((y * 20)) -lt $((s * 16)) ] &&
         [ $((x * 20)) -ge $((s * 17 / 2)) ] && [ $((x * 20)) -lt $((s * 23 / 2)) ]; }; then
    printf '\377\377\377\377'
  else
    printf '\200\200\000\377'
  fi
}

image() {  # size
  s=$1
  # BITMAPINFOHEADER: both masks in the height, 1 plane, 32 bits, no compression.
  le32 40; le32 "$s"; le32 $((s * 2)); le16 1; le16 32; le32 0; le32 0; le32 0; le32 0; le32 0; le32 0
  y=$((s - 1))
  while [ "$y" -ge 0 ]; do
    x=0
    while [ "$x" -lt "$s" ]; do pixel "$s" "$x" "$y"; x=$((x + 1)); done
    y=$((y - 1))
  done
  # The AND mask stays clear: the alpha channel decides.
  i=0
  while [ "$i" -lt $((s * $(mask_row_bytes "$s"))) ]; do printf '\000'; i=$((i + 1)); done
}

sizes="16 32 48"
{
  le16 0; le16 1; le16 3
  offset=$((6 + 3 * 16))
  for s in $sizes; do
    printf "\\$(printf '%03o' "$s")\\$(printf '%03o' "$s")\\000\\000"
    le16 1; le16 32; le32 "$(image_bytes "$s")"; le32 "$offset"
    offset=$((offset + $(image_bytes "$s")))
  done
  for s in $sizes; do image "$s"; done
} > "$1"
