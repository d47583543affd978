#!/usr/bin/env bash
# Sets up, builds and starts the console. Arguments go to the console (for example /debug);
# --demo first starts it on a simulated site list instead, in a folder kept between runs
# (--demo --fresh starts that folder anew).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
if [ "${1:-}" = "--demo" ]; then
  shift
  exec "$top/scripts/demo.sh" "$build" "$@"
fi
exec "$build/bin/OrvenManager" "$@"
