#!/bin/sh
# Writes a 32x32 two-colour icon file (.ico) to $1 for the test program's main
# icon, so that no binary file is kept with the sources.
set -eu
rows() {  # count, four bytes as octal escapes
  i=0
  while [ "$i" -lt "$1" ]; do printf "$2"; i=$((i + 1)); done
}
{
  # ICONDIR: reserved, type 1 (icon), one image.
  printf '\000\000\001\000\001\000'
  # Its entry: 32x32, no palette count, 1 plane, 1 bit, 304 bytes at offset 22.
  printf '\040\040\000\000\001\000\001\000\060\001\000\000\026\000\000\000'
  # BITMAPINFOHEADER: size 40, width 32, height 64 (both masks), 1 plane, 1 bit.
  printf '\050\000\000\000\040\000\000\000\100\000\000\000\001\000\001\000'
  printf '\000\000\000\000\000\001\000\000\000\000\000\000\000\000\000\000'
  printf '\000\000\000\000\000\000\000\000'
  printf '\000\000\000\000\377\377\377\000'
  # XOR mask: a white block in the middle of black.
  rows 8 '\000\000\000\000'
  rows 16 '\000\377\377\000'
  rows 8 '\000\000\000\000'
  # AND mask: all opaque.
  rows 32 '\000\000\000\000'
} > "$1"
