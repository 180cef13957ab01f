#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the sample host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh release
echo "The sample host is not built yet; the libraries are in build/release/lib."
