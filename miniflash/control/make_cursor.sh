#!/bin/sh
# Writes the control's cursor file (.cur) to $1: a 32x32 monochrome pointing
# hand with its hotspot at (6, 2), so that no binary file is kept with the sources.
set -eu
rows() {  # count, four bytes as octal escapes
  i=0
  while [ "$i" -lt "$1" ]; do printf "$2"; i=$((i + 1)); done
}
{
  # ICONDIR: reserved, type 2 (cursor), one image.
  printf '\000\000\002\000\001\000'
  # Its entry: 32x32, no palette count, hotspot (6, 2), 304 bytes at offset 22.
  printf '\040\040\000\000\006\000\002\000\060\001\000\000\026\000\000\000'
  # BITMAPINFOHEADER: size 40, width 32, height 64 (both masks), 1 plane, 1 bit,
  # no compression, 256 bytes of masks, no resolution, no palette counts.
  printf '\050\000\000\000\040\000\000\000\100\000\000\000\001\000\001\000'
  printf '\000\000\000\000\000\001\000\000\000\000\000\000\000\000\000\000'
  printf '\000\000\000\000\000\000\000\000'
  # Black and white.
  printf '\000\000\000\000\377\377\377\000'
  # XOR mask, 32 rows bottom-up: black.
  rows 32 '\000\000\000\000'
  # AND mask, 32 rows bottom-up: the hand's block is opaque, the rest clear.
  rows 10 '\377\377\377\377'
  rows 12 '\374\000\377\377'
  rows 8 '\374\177\377\377'
  rows 2 '\377\377\377\377'
} > "$1"
