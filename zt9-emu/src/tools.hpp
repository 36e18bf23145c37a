// The developer tools of zt9-emu, which hold the CPU core against reference data: the coverage
// of the instruction-set table, the listing of an image, the describer over a reference
// disassembly, the decode check, the semantic single-instruction run and the execution check.
// Each writes its report to `out`, its complaints to `err`, and answers the exit status.
//
// The instructions run on the test machine of testbus.hpp (flat RAM and the image), not on the
// chip: instructions that reach device registers see zeros there.
#pragma once

#include "zt9/isa.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::emu {

// One instruction line of a reference disassembly: "ADDR: BYTES<TAB>TEXT".
struct ObjdumpLine {
    uint32_t addr;
    std::vector<std::string_view> byte_tokens;  // the blank-separated tokens between ':' and the tab
    std::string_view text;                      // after the tab, trimmed
};
// None for a line that is not an instruction (no ':' or no hexadecimal address before it).
std::optional<ObjdumpLine> parse_objdump_line(std::string_view line);

// Coverage of the table: every row's first example run one step on a fresh test machine. Rows
// that fail with Unsupported or MissingSlot are filed by syntax text: under `solved` when the
// row has operand slots, under `unsolved` when it has none.
struct CoverageShape {
    uint64_t weight = 0;
    std::vector<std::string_view> names;  // table order
};
struct Coverage {
    uint64_t total_weight = 0;     // every row
    uint64_t executed_weight = 0;  // rows whose example executes
    uint64_t executing = 0;
    std::map<std::string_view, CoverageShape> solved, unsolved;
};
Coverage coverage(std::span<const isa::IsaEntry> rows);
// The report: the executing line, then each section with its 60 heaviest shapes.
void print_coverage(const Coverage& c, std::ostream& out);
// --coverage over the whole table.
int coverage_report(std::ostream& out);
int list_tool(const std::string& image, const std::string& start, const std::string& end, std::ostream& out,
              std::ostream& err);
int describe_tool(const std::string& objdump, std::ostream& out, std::ostream& err);
int check_decode_tool(const std::string& file, std::ostream& out, std::ostream& err);
int sem_run_tool(const std::string& file, std::ostream& out, std::ostream& err);
int exec_check_tool(const std::string& objdump, const std::string& image, std::ostream& out, std::ostream& err);

// The columns after the address of a decoded instruction, as --list and the end-of-run listing
// print them: its bytes, its syntax, its operand values and its description; and its length.
// None when the six bytes at `addr` (first byte lowest) do not decode.
struct ListedColumns {
    std::string text;
    uint32_t length;
};
std::optional<ListedColumns> listing_columns(std::span<const uint8_t, 6> bytes, uint32_t addr);

// The --list line of the instruction at `addr` (six bytes from `image`, mapped at 0x02000000)
// and its length, or the "?" line of an undecodable pair of bytes (length 2).
struct ListedLine {
    std::string text;
    uint32_t length;
};
ListedLine list_line(const std::vector<uint8_t>& image, uint32_t addr);

}  // namespace zt9::emu
