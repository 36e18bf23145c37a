#!/usr/bin/env bash
# Builds the project and runs the command-line emulator (its version line and its table coverage).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
./build/zt9-emu/zt9-emu --version
./build/zt9-emu/zt9-emu --coverage | tail -n 5
