#!/usr/bin/env bash
# Sets up, builds and starts the console. Arguments go to the console (for example /debug).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
exec "${BUILD_DIR:-$top/build}/bin/OrvenManager" "$@"
