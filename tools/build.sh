#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds into build/ (the program lands at build/glimmerpane).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERPANE_WERROR=ON "$@"
cmake --build build -j"$(nproc)"
