#!/bin/sh
# The test command: installs what is missing, builds everything, then runs
# every test under one CTest run (Windows tests under Wine, native tests and
# short fuzz runs on the host).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSALY_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" || exit 1

. "$root/scripts/session.sh"
session_start || exit 1
ctest --test-dir "$build" --output-on-failure -j "${TESSALY_TEST_JOBS:-2}" "$@"
rc=$?
session_stop
exit $rc
