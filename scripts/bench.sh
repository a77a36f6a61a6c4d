#!/bin/sh
# Builds everything and runs every benchmark (Windows ones under Wine); each
# prints its measurements and the ratio against its anchor.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSALY_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" || exit 1
TESSALY_TREES=win "$root/scripts/build.sh" || exit 1
. "$root/scripts/session.sh"
session_start || exit 1
rc=0
for bench in $(find "$build/win/bench" -name 'bench_*.exe' | sort); do
  echo "== $(basename "$bench" .exe)"
  "$root/scripts/wine-run" "$bench" || rc=1
done
session_stop
exit $rc
