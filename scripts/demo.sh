#!/bin/sh
# The main job: builds everything, packs the demo catalog onto the player and
# shows what it holds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSALY_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
echo "demo: the player is not built yet; nothing to play"
