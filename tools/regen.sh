#!/usr/bin/env bash
# Regenerates the committed instruction-set table and the example list from the maker's reference.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 tools/gen_isa.py "${1:-../shared/isa/table.toml}" --examples testkit/gen/examples.inc > zt9-isa/gen/isa_table.inc
