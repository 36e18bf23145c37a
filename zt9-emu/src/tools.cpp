#include "tools.hpp"

#include "describe.hpp"
#include "numparse.hpp"
#include "options.hpp"
#include "testbus.hpp"
#include "text.hpp"

#include "zt9/core/decode.hpp"
#include "zt9/core/interp.hpp"
#include "zt9/isa.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace zt9::emu {

namespace {

// Consecutive pairs of hexadecimal digits; a last single digit is ignored. `skip_bad`: pairs
// that are not hexadecimal are left out, else they make the whole result none.
std::optional<std::vector<uint8_t>> hex_pairs(std::string_view s, bool skip_bad) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int hi = num::hex_digit(s[i]), lo = num::hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) {
            if (skip_bad) continue;
            return std::nullopt;
        }
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// Up to `n` bytes, first byte lowest.
uint64_t window_of(std::span<const uint8_t> bytes, size_t n = 8) {
    uint64_t w = 0;
    for (size_t i = 0; i < bytes.size() && i < n; ++i) w |= uint64_t(bytes[i]) << (8 * i);
    return w;
}

bool is_hex_byte(std::string_view t) { return t.size() == 2 && num::hex_digit(t[0]) >= 0 && num::hex_digit(t[1]) >= 0; }

std::string replace_all(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

}  // namespace

std::optional<ObjdumpLine> parse_objdump_line(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto addr = num::parse_hex_u32(trim(line.substr(0, colon)));
    if (!addr) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    // Disassemblers put blanks or one tab between the address and the bytes ("2000120:\t00 16\tr0 = r0"),
    // and a line without bytes keeps both tabs.
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.starts_with('\t')) rest.remove_prefix(1);
    size_t tab = rest.find('\t');
    ObjdumpLine l;
    l.addr = *addr;
    l.byte_tokens = split_ws(rest.substr(0, tab));
    l.text = tab == std::string_view::npos ? std::string_view() : trim(rest.substr(tab + 1));
    return l;
}

// ---------------------------------------------------------------- --coverage

Coverage coverage(std::span<const isa::IsaEntry> rows) {
    Coverage c;
    CacheKeeper keeper;
    for (const isa::IsaEntry& row : rows) {
        c.total_weight += row.count;
        if (row.exact.empty()) continue;
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(row.exact[0] >> (8 * i));
        TestMachine m(bytes, keeper);
        auto r = m.step();
        if (r) {
            ++c.executing;
            c.executed_weight += row.count;
            continue;
        }
        if (r.error().get_if<core::CoreError::Decode>()) continue;
        CoverageShape& s = (row.slots.empty() ? c.unsolved : c.solved)[row.syntax];
        s.weight += row.count;
        s.names.push_back(row.name);
    }
    return c;
}

void print_coverage(const Coverage& c, std::ostream& out) {
    double denom = c.total_weight == 0 ? 1.0 : double(c.total_weight);
    out << fmt::format("{} classes execute ({:.1f}% of corpus instructions by weight)\n", c.executing,
                       100.0 * double(c.executed_weight) / denom);
    auto section = [&](std::string_view title, const std::map<std::string_view, CoverageShape>& map) {
        uint64_t w = 0;
        std::vector<std::pair<std::string_view, const CoverageShape*>> entries;
        for (const auto& [syntax, shape] : map) {
            w += shape.weight;
            entries.emplace_back(syntax, &shape);
        }
        out << fmt::format("-- {}: {} shapes, {:.1f}% of corpus\n", title, map.size(), 100.0 * double(w) / denom);
        // Heaviest first; the map's syntax order among equals.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second->weight > b.second->weight; });
        for (size_t i = 0; i < entries.size() && i < 60; ++i) {
            std::string names;
            for (std::string_view n : entries[i].second->names) {
                if (!names.empty()) names += ' ';
                names += n;
            }
            out << fmt::format("  {:>6}  {:<40} {}\n", entries[i].second->weight, entries[i].first, names);
        }
    };
    section("no semantics for the shape (slots solved)", c.solved);
    section("operand slots unsolved", c.unsolved);
}

int coverage_report(std::ostream& out) {
    print_coverage(coverage(isa::table()), out);
    return 0;
}

// ---------------------------------------------------------------- --list

std::optional<ListedColumns> listing_columns(std::span<const uint8_t, 6> b, uint32_t addr) {
    uint64_t window = window_of(b, 6);
    isa::DecodedWin d = isa::decode_win(window, addr);
    if (!d.row) return std::nullopt;
    const isa::IsaEntry& row = *d.row;
    std::string bytes, slots;
    for (unsigned i = 0; i < row.length && i < 6; ++i) bytes += fmt::format("{}{:02x}", i ? " " : "", b[i]);
    for (size_t k = 0; k < row.slots.size(); ++k)
        slots += fmt::format("{}{}", k ? ", " : "", row.slots[k].value(window));
    std::string desc = describe(window, addr).value_or("");
    return ListedColumns{fmt::format("{:<18} {:<34} [{}]  {}", bytes, row.syntax, slots, desc), row.length};
}

ListedLine list_line(const std::vector<uint8_t>& image, uint32_t addr) {
    std::array<uint8_t, 6> b{};
    for (uint64_t i = 0; i < 6; ++i) {
        // Bytes before the window or beyond the image read as 0.
        uint64_t a = uint64_t{addr} + i;
        if (a >= XIP_BASE && a - XIP_BASE < image.size()) b[i] = image[a - XIP_BASE];
    }
    if (auto c = listing_columns(b, addr)) return {fmt::format("{:08x}  {}", addr, c->text), c->length};
    return {fmt::format("{:08x}  {:02x} {:02x}{:15}?", addr, b[0], b[1], ""), 2};
}

int list_tool(const std::string& image, const std::string& start, const std::string& end, std::ostream& out,
              std::ostream& err) {
    auto bytes = read_file(image);
    auto a = parse_hex(start), e = parse_hex(end);
    if (image.empty() || !bytes || !a || !e) {
        err << "usage: zt9-emu --list IMAGE START END (hex)\n";
        return 1;
    }
    // 64-bit addresses: a listing that reaches the top of the address space ends there.
    for (uint64_t at = *a; at < *e;) {
        ListedLine l = list_line(*bytes, uint32_t(at));
        out << l.text << '\n';
        at += l.length;
    }
    return 0;
}

// ---------------------------------------------------------------- --describe

int describe_tool(const std::string& objdump, std::ostream& out, std::ostream& err) {
    auto text = read_text(objdump);
    if (!text) {
        err << "cannot read " << objdump << '\n';
        return 1;
    }
    for (std::string_view line : lines_of(*text)) {
        auto l = parse_objdump_line(line);
        if (!l) continue;
        std::vector<uint8_t> bytes;
        for (std::string_view t : l->byte_tokens) {
            if (!is_hex_byte(t) || bytes.size() == 6) break;
            bytes.push_back(uint8_t(num::hex_digit(t[0]) << 4 | num::hex_digit(t[1])));
        }
        if (bytes.empty()) continue;
        if (auto d = describe(window_of(bytes), l->addr)) out << fmt::format("{:x}|{}\n", l->addr, *d);
    }
    return 0;
}

// ---------------------------------------------------------------- --check-decode

int check_decode_tool(const std::string& file, std::ostream& out, std::ostream& err) {
    auto text = read_text(file);
    if (!text) {
        err << "cannot read " << file << '\n';
        return 1;
    }
    CacheKeeper keeper;
    size_t n = 0;
    for (std::string_view line : lines_of(*text)) {
        size_t i = n++;
        std::vector<uint8_t> bytes = hex_pairs(trim(line), false).value_or(std::vector<uint8_t>{});
        auto d = core::decode_any(window_of(bytes), XIP_AT);
        if (!d) {
            out << fmt::format("{}|0|-|undecoded\n", i);
            continue;
        }
        TestMachine m(bytes, keeper);
        auto r = m.step();
        std::string status;
        if (r)
            status = "ok";
        else if (r.error().get_if<core::CoreError::Unsupported>() || r.error().get_if<core::CoreError::MissingSlot>())
            status = "unsupported";
        else
            status = replace_all(r.error().debug(), '|', '/');
        out << fmt::format("{}|{}|{}|{}\n", i, d->row->length, d->row->name, status);
    }
    return 0;
}

// ---------------------------------------------------------------- --sem-run

int sem_run_tool(const std::string& file, std::ostream& out, std::ostream& err) {
    auto text = read_text(file);
    if (!text) {
        err << "cannot read " << file << '\n';
        return 1;
    }
    CacheKeeper keeper;
    for (std::string_view line : lines_of(*text)) {
        std::vector<std::string_view> f = split_ws(line);
        if (f.size() != 18) {
            out << "err input\n";
            continue;
        }
        std::vector<uint8_t> bytes = *hex_pairs(f[0], true);
        TestMachine m(bytes, keeper);
        for (size_t k = 0; k < 16; ++k) m.cpu.r[k] = num::parse_hex_u32(f[k + 1]).value_or(0);
        if (f[17] == "1")
            m.cpu.flags |= core::PSR_C;
        else
            m.cpu.flags &= ~core::PSR_C;
        auto r = m.step();
        // The first half of a pair holds its results until the second completes it.
        if (r && m.cpu.held_pair) r = m.step();
        if (!r) {
            std::string dbg = r.error().debug();
            out << "err " << dbg.substr(0, dbg.find_first_of(" \t\n")) << '\n';
            continue;
        }
        std::string regs;
        for (size_t k = 0; k < 16; ++k) regs += fmt::format("{:x} ", m.cpu.r[k]);
        out << regs << ((m.cpu.flags & core::PSR_C) ? 1 : 0) << '\n';
    }
    return 0;
}

// ---------------------------------------------------------------- --exec-check

int exec_check_tool(const std::string& objdump, const std::string& image, std::ostream& out, std::ostream& err) {
    auto text = read_text(objdump);
    auto bytes = read_file(image);
    if (!text || !bytes) {
        err << "usage: zt9-emu --exec-check OBJDUMP IMAGE\n";
        return 1;
    }
    struct Class {
        std::string name;
        std::string text;
        uint32_t addr;
        uint64_t count;
    };
    std::vector<Class> classes;
    std::unordered_map<std::string, size_t> index;
    uint64_t executed = 0, panics = 0;
    soc::Soc bus(0x100000, std::vector<uint8_t>(bytes->begin(), bytes->end()));
    core::Cpu cpu(0);
    for (std::string_view line : lines_of(*text)) {
        auto l = parse_objdump_line(line);
        if (!l || l->byte_tokens.empty() || l->text.find("unknown") != std::string_view::npos) continue;
        ++executed;
        cpu.pc = l->addr;
        cpu.r.fill(0x1C40000);
        cpu.sp = 0x1C80000;
        (cpu.user_stack ? cpu.ssp : cpu.usp) = 0x1C40000;
        cpu.redirects.clear();
        cpu.held_pair.reset();
        std::expected<void, core::CoreError> r;
        try {
            r = core::step(cpu, bus);
        } catch (...) {
            // A broken invariant of the core: counted, and the core starts afresh.
            ++panics;
            cpu = core::Cpu(0);
            continue;
        }
        if (r) continue;
        std::string name;
        if (auto u = r.error().get_if<core::CoreError::Unsupported>())
            name = u->name;
        else if (auto s = r.error().get_if<core::CoreError::MissingSlot>())
            name = s->name;
        else
            continue;
        auto [it, fresh] = index.emplace(name, classes.size());
        if (fresh)
            classes.push_back({name, std::string(l->text), l->addr, 1});
        else
            ++classes[it->second].count;
    }
    std::stable_sort(classes.begin(), classes.end(), [](const Class& a, const Class& b) { return a.count > b.count; });
    uint64_t unsupported = 0;
    for (const Class& c : classes) {
        unsupported += c.count;
        out << fmt::format("{:>6}  {:<32} {:#010x}  {}\n", c.count, c.name, c.addr, c.text);
    }
    out << fmt::format("{} instructions executed, {} classes unsupported ({} instructions), {} panics\n", executed,
                       classes.size(), unsupported, panics);
    return 0;
}

}  // namespace zt9::emu
