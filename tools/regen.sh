#!/usr/bin/env bash
# Regenerates the committed generated files: the instruction-set table and the example list from
# the maker's reference, and the sample-rate converter's kernel.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 tools/gen_isa.py "${1:-../shared/isa/table.toml}" --examples testkit/gen/examples.inc > zt9-isa/gen/isa_table.inc
# The sample-rate converter's kernel table.
python3 tools/gen_hwsrc_kernel.py > zt9-soc/include/zt9/soc/hwsrc_kernel.hpp
