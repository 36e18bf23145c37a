#!/usr/bin/env bash
# Builds the project and runs the command-line emulator (its version line and its table coverage).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
./build/zt9-emu/zt9-emu --version
./build/zt9-emu/zt9-emu --coverage | tail -n 5
# A bare demo image that paints the LCD, run for 5 emulated ms: the picture at 4 ms is
# build/demo/work/lcd_4.bmp (and the end picture build/demo/work/lcd.bmp).
mkdir -p build/demo/work
./build/zt9-emu/zt9_make_demo build/demo/demo.bin
(cd build/demo && ../zt9-emu/zt9-emu --bin demo.bin --ms 5 --snap 4 --quiet)
echo "LCD picture: build/demo/work/lcd_4.bmp"
# The live runner, headless, on the same image: the drawn panel after 300 emulated ms, and a
# half emulated second of its tone as a WAV file with the speed it ran at.
(cd build/demo && ../zt9-live/zt9-live --bin demo.bin --entry 0x2000000 --shot 300 | tail -n 1)
(cd build/demo && ZT9_BENCH_WAV=work/demo.wav ../zt9-live/zt9-live --bin demo.bin --entry 0x2000000 --bench 500 |
  tail -n 2)
echo "panel picture: build/demo/work/panel.ppm; sound: build/demo/work/demo.wav"
