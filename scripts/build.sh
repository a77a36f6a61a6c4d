#!/bin/sh
# Configures and builds the three trees: win (cross), native and fuzz.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# TESSALY_BUILD_DIR lets several work trees build side by side.
build="${TESSALY_BUILD_DIR:-$root/build}"

configure() {  # tree, extra cmake arguments...
  tree=$1; shift
  if [ ! -f "$build/$tree/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build/$tree" -DTESSALY_TREE="$tree" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
}

# TESSALY_TREES narrows the build to some trees while working on one part.
trees="${TESSALY_TREES:-win native fuzz}"
for tree in $trees; do
  case $tree in
    win) configure win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" ;;
    native) configure native -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc ;;
    fuzz) configure fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ;;
  esac
done

for tree in $trees; do
  echo "build: $tree"
  log="$build/$tree/build.log"
  # TESSALY_TARGETS_<tree> narrows a tree to some targets (the demo needs few).
  targets=$(eval "printf '%s' \"\${TESSALY_TARGETS_$tree:-}\"")
  # shellcheck disable=SC2086
  if ! cmake --build "$build/$tree" -j "$jobs" ${targets:+--target $targets} -- --no-print-directory >"$log" 2>&1; then
    grep -v -e '^\[' -e '^Consolidate compiler generated dependencies' "$log" | tail -n 80
    echo "build: the $tree tree failed (whole log: $log)" >&2
    exit 1
  fi
done

# One CTest run covers all three trees.
printf 'subdirs(%s)\n' "$(for t in $trees; do printf '"%s" ' "$t"; done)" > "$build/CTestTestfile.cmake"
