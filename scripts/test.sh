#!/usr/bin/env bash
# Sets up, builds and runs every test; checks installing and the Debian package; then the
# controller-link tests again under the address and thread sanitizers, with a bounded fuzz run of the
# frame parser.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600
"$top/scripts/install_check.sh" "$build"
"$top/scripts/sanitize.sh" "$build/sanitize"
