#!/usr/bin/env bash
# Builds the Debian package and leaves it in build/: scripts/package.sh [PRESET] (release unless
# another preset is named; the package's binaries are stripped whichever build they come from).
# The release package is build/ternlinkdiagn2_VERSION_ARCH.deb, another preset's
# build/ternlinkdiagn2_VERSION_ARCH-PRESET.deb; the last line printed is its path.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
(cd "build/$preset" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(TernlinkDiagN2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The release build's package has the plain Debian name; any other build's its preset added.
suffix="-$preset"
[ "$preset" = release ] && suffix=""
deb="build/ternlinkdiagn2_${version}_$(dpkg --print-architecture)${suffix}.deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
