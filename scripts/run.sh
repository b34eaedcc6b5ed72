#!/usr/bin/env bash
# Set up, build and start the program; arguments go to the program (e.g. --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/TernlinkDiagN2 "$@"
