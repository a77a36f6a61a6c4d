#!/bin/sh
# Runs clang-tidy's naming check (.clang-tidy) over our sources in all three
# trees: the Windows sources through a MinGW compilation database, the portable
# ones through the host's and the fuzz tree's. Exits 1 when a name breaks the
# scheme.
#
#   scripts/naming.sh              every translation unit of ours
#   scripts/naming.sh --fix        the same, and applies clang-tidy's renames
#                                  (needs clang-apply-replacements, Debian's clang-tools)
#   scripts/naming.sh FILE...      only the translation units among FILEs
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSALY_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

fix=""
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi

gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")

# Configure-only trees: their compilation databases spell include paths out
# (clang-tidy does not read CMake's response files).
database() {  # tree, cmake arguments...
  tree=$1; shift
  dir="$build/tidy-$tree"
  if [ ! -f "$dir/compile_commands.json" ]; then
    cmake -S "$root" -B "$dir" -DTESSALY_TREE="$tree" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF "$@" >/dev/null
  else
    # Configured again each time, so that a source added since is checked too.
    cmake "$dir" >/dev/null
  fi
}
database win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
database native -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
database fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang

# Our translation units of a tree (optionally only those among the given files).
units() {  # tree, files...
  tree=$1; shift
  python3 - "$build/tidy-$tree/compile_commands.json" "$root" "$@" <<'PY'
import json, os, sys
db, root, wanted = sys.argv[1], sys.argv[2], [os.path.abspath(f) for f in sys.argv[3:]]
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(root + "/") or "/build/" in path[len(root):] or not path.endswith(".cpp"):
        continue
    if wanted and path not in wanted:
        continue
    print(path)
PY
}

fixes="$build/tidy-fixes"
rm -rf "$fixes"
mkdir -p "$fixes"
log="$build/tidy-naming.log"
: >"$log"
for tree in win native fuzz; do
  # GCC's flags include warnings clang does not know (-Wshadow=local).
  extra="-extra-arg-before=-Wno-unknown-warning-option"
  if [ "$tree" = win ]; then
    extra="$extra -extra-arg=--target=i686-w64-mingw32 -extra-arg=-nostdinc++"
    for sub in c++ c++/i686-w64-mingw32 c++/backward; do
      extra="$extra -extra-arg=-isystem$gcc_dir/include/$sub"
    done
  fi
  files=$(units "$tree" "$@")
  [ -z "$files" ] && continue
  # shellcheck disable=SC2086
  run-clang-tidy -quiet -j "$jobs" -p "$build/tidy-$tree" $extra \
    ${fix:+-export-fixes "$fixes/$tree.yaml"} $files >>"$log" 2>&1 || true
done

if [ -n "$fix" ]; then
  clang-apply-replacements "$fixes"
fi

# Each offence once, though a header is seen by many translation units.
esc=$(printf '\033')
offences=$(sed "s/$esc\[[0-9;]*m//g" "$log" | grep -E '(warning|error): ' | sed "s|$root/||" | sort -u || true)
if [ -n "$offences" ]; then
  echo "$offences"
  echo "naming: names that break the scheme: $(echo "$offences" | wc -l) (whole log: $log)" >&2
  exit 1
fi
echo "naming: every name follows the scheme"
