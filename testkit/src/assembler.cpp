/*
 * Turns instruction text into machine code by reading the disassembler's own templates backwards.
 * An index built once from the instruction table files every form under the shape of its printed
 * text, so a line is compared with few forms. Adding lines, labels or data only records items;
 * assemble() does the rest. It measures the if-blocks, matches each line to its candidate forms,
 * then repeats address layout and encoding until no length changes, and writes the bytes. Label
 * addresses reach address_of() only after that last step.
 */
#include "zt9/testkit/assembler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "zt9/isa.hpp"
#include "zt9/testkit/encode.hpp"

namespace zt9::testkit {
namespace {
using isa::IsaEntry;
using isa::Print;
using isa::SlotSpec;

// A name's position is its bit in a SrMask operand: "rete" stands at 1, so it sets bit 1.
// Reordering the names would change the encoded masks.
const char* const SR_NAMES[16] = {"reti", "rete", "retx", "rets", "sr4", "psr", "cnum", "uspn",
                                  "sspn", "icfgn", "icfgs", "icfg", "usp", "ssp", "sp", "pc"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The print styles whose operand may also be written as a label or "@address". PlusDec is left out
// because its number is optional and needs a leading '+'.
bool is_number_print(Print p) {
    return p == Print::Dec || p == Print::DecU || p == Print::Hex || p == Print::Const;
}

int sr_index(std::string_view name) {
    for (int n = 0; n < 16; ++n)
        if (name == SR_NAMES[n]) return n;
    return -1;
}

// Whether the text between braces is a register list: "", "r15-r4, r2", "rets, r3-r0", "psr, sr4".
bool list_like(std::string_view s) {
    // This is a rough test, enough to choose a shape. An item passes on 'r' and a digit alone, so
    // "r3-r0" is one item here; operand() later checks range order and register numbers.
    if (s.empty()) return true;
    size_t i = 0;
    while (true) {
        size_t j = i;
        while (j < s.size() && (is_word(s[j]) || s[j] == '-')) ++j;
        std::string_view item = s.substr(i, j - i);
        if (item.empty()) return false;
        bool reg = item[0] == 'r' && item.size() > 1 && is_digit(item[1]);
        if (!reg && sr_index(item) < 0) return false;
        if (j == s.size()) return true;
        if (s.substr(j, 2) != ", ") return false;
        i = j + 2;
    }
}

// The shape of a line, the key of the form index: numbers, the digits of register names,
// label names and register lists each become one mark, so the texts of a form with any operand
// values share one shape. Identifiers that `as_number` accepts count as numbers.
std::string shape(std::string_view s, const std::function<bool(std::string_view)>& as_number) {
    // For example "r0 = r0 + -1" becomes "r# = r# + #": the letters of a register name stay, its
    // digits become a mark, and a minus sign goes with its number. Form samples and input lines
    // both pass through here, so a change to these rules applies to both sides and the keys still
    // agree.
    std::string out;
    // Neighbouring marks merge: in "5-3" the sign is dropped before the second number, so the
    // whole text has the shape "#".
    auto mark = [&] {
        if (out.empty() || out.back() != '#') out += '#';
    };
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        char prev = i ? s[i - 1] : ' ';
        // A '{' that opens an if-block has no closing brace on its line, or no register list
        // inside, and falls through to be kept as a literal character.
        if (c == '{') {
            size_t j = s.find('}', i + 1);
            if (j != std::string_view::npos && list_like(s.substr(i + 1, j - i - 1))) {
                out += "{L}";
                i = j + 1;
                continue;
            }
        }
        if (c == '@' && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
            continue;
        }
        // A run of minus signs is dropped only before a digit. In "[--sp]" it is part of the
        // syntax and must stay in the key.
        if (c == '-') {
            size_t j = i;
            while (j < s.size() && s[j] == '-') ++j;
            if (j < s.size() && is_digit(s[j])) {
                i = j;  // the sign belongs to the number
            } else {
                out.append(s.substr(i, j - i));
                i = j;
            }
            continue;
        }
        if (is_digit(c)) {
            if (c == '0' && i + 2 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2])) i += 2;
            while (i < s.size() && is_hex(s[i])) ++i;
            mark();
            continue;
        }
        // The whole word, digits included, is offered to as_number first, so a label such as
        // "loop2" becomes one mark. A refused word gives up only its letters here, and its digits
        // become a mark on the next turn.
        if (is_alpha(c) && !is_word(prev)) {
            size_t j = i;
            while (j < s.size() && is_word(s[j])) ++j;
            if (as_number && as_number(s.substr(i, j - i))) {
                mark();
                i = j;
                continue;
            }
            while (i < s.size() && is_alpha(s[i])) out += s[i++];
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// A form's disassembly template cut into literal text and operand slots.
struct Piece {
    std::string text;  // literal, when slot < 0
    int slot = -1;
};

// One table row prepared for matching. The row pointer refers into isa::table(), which must
// outlive the index.
struct Form {
    const IsaEntry* row;
    std::vector<Piece> pieces;
    std::vector<bool> branch;  // per slot: a target counted from the next instruction
};

// by_shape points into the forms vector, so no form may be added once the pointers are taken.
// Moving an Index keeps them valid because the vector hands over its buffer, but a copy would
// still point into the source.
struct Index {
    std::vector<Form> forms;
    std::unordered_map<std::string, std::vector<const Form*>> by_shape;
    std::unordered_set<std::string> words;  // identifiers in literal text
};

// Doubled braces are literal ones and "{n}" is slot n: "if ({0}) {{" gives "if (", slot 0 and ")
// {". The doubled cases must be tested first, or "{{" would be read as the start of a slot number.
// Adjacent literal characters gather in one piece.
std::vector<Piece> cut(std::string_view t) {
    std::vector<Piece> out;
    auto lit = [&](char c) {
        if (out.empty() || out.back().slot >= 0) out.push_back({});
        out.back().text += c;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{' && i + 1 < t.size() && t[i + 1] == '{') {
            lit('{');
            ++i;
        } else if (t[i] == '}' && i + 1 < t.size() && t[i + 1] == '}') {
            lit('}');
            ++i;
        } else if (t[i] == '{') {
            size_t j = t.find('}', i);
            out.push_back({{}, std::stoi(std::string(t.substr(i + 1, j - i - 1)))});
            i = j;
        } else {
            lit(t[i]);
        }
    }
    return out;
}

// Texts an operand may print as that differ in shape.
std::vector<std::string> samples(const SlotSpec& s) {
    switch (s.print) {
    case Print::Reg: return {"r1"};
    case Print::Pair: return {"r1_r0"};
    case Print::Hex: return {"0x3"};
    case Print::PlusDec: return {"+3", ""};
    case Print::RList4: return {"r3-r0"};
    case Print::RMask: return {"r1"};
    case Print::SrMask: return {"psr"};
    default: return {"3"};
    }
}

// Built on the first call and shared by all assemblers afterwards. Rows without text cannot be
// written as a line and are skipped.
const Index& index() {
    static const Index idx = [] {
        Index x;
        for (const IsaEntry& row : isa::table()) {
            if (row.text.empty()) continue;
            Form f{&row, cut(row.text), std::vector<bool>(row.slots.size(), false)};
            for (size_t p = 0; p < f.pieces.size(); ++p) {
                const Piece& pc = f.pieces[p];
                if (pc.slot < 0) {
                    for (size_t i = 0; i < pc.text.size();) {
                        if (!is_alpha(pc.text[i])) {
                            ++i;
                            continue;
                        }
                        size_t j = i;
                        while (j < pc.text.size() && is_word(pc.text[j])) ++j;
                        x.words.emplace(pc.text.substr(i, j - i));
                        i = j;
                    }
                } else if (p > 0 && f.pieces[p - 1].slot < 0 && size_t(pc.slot) < f.branch.size()) {
                    // Only the literal right before a slot decides whether it is a branch target.
                    // The same number style elsewhere, as in "r1 = X", takes a label as its plain
                    // address.
                    std::string_view before = f.pieces[p - 1].text;
                    bool target = before.ends_with("goto ") || before.ends_with("call ");
                    f.branch[size_t(pc.slot)] = target && is_number_print(row.slots[size_t(pc.slot)].print);
                }
            }
            x.forms.push_back(std::move(f));
        }
        // An optional operand gives a form several shapes: "[{0}{1}]" with a register and a
        // PlusDec slot is filed under both "[r#+#]" and "[r#]".
        for (const Form& f : x.forms) {
            // Every combination of the operands' sample texts.
            std::vector<std::string> texts = {""};
            for (const Piece& pc : f.pieces) {
                std::vector<std::string> next;
                const std::vector<std::string> alts =
                    pc.slot < 0 ? std::vector<std::string>{pc.text} : samples(f.row->slots[size_t(pc.slot)]);
                for (const std::string& t : texts)
                    for (const std::string& a : alts) next.push_back(t + a);
                texts = std::move(next);
            }
            // Different samples can reduce to the same key; the set files the form once per shape,
            // so that a line does not try it twice.
            std::unordered_set<std::string> keys;
            for (const std::string& t : texts) keys.insert(shape(t, {}));
            for (const std::string& k : keys) x.by_shape[k].push_back(&f);
        }
        return x;
    }();
    return idx;
}

// An operand as written: a number, a label or an absolute address.
struct Operand {
    enum Kind : uint8_t { Value, Label, Address } kind = Value;
    int64_t value = 0;  // Value; Address: the address
    std::string label;
};

// A reading position in one line. take() and number() leave the position alone when they fail,
// which lets operand() try one reading after another.
struct Cursor {
    std::string_view s;
    size_t i = 0;

    bool at_end() const { return i >= s.size(); }
    char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
    bool take(std::string_view lit) {
        if (s.substr(i, lit.size()) != lit) return false;
        i += lit.size();
        return true;
    }
    bool at_reg() const { return peek() == 'r' && is_digit(peek(1)); }
    // Reads an optional minus sign, then hexadecimal after "0x" or else decimal: "-0x10" gives
    // -16. Decimal stops at 18 digits, which fit in int64_t.
    std::optional<int64_t> number() {
        size_t start = i;
        bool neg = take("-");
        int64_t v = 0;
        size_t digits = 0;
        if (peek() == '0' && peek(1) == 'x' && is_hex(peek(2))) {
            i += 2;
            while (is_hex(peek()) && digits < 16) {
                char c = peek();
                // Setting bit 0x20 turns a capital into a small letter, so 'F' becomes 'f' and
                // gives 5 + 10 = 15.
                v = v * 16 + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
                ++i, ++digits;
            }
        } else {
            while (is_digit(peek()) && digits < 18) {
                v = v * 10 + (peek() - '0');
                ++i, ++digits;
            }
        }
        // A number must not run on into more digits or letters, so "3x" is refused as a whole. An
        // underscore may follow, since the pair "r1_r0" has one right after its first register
        // number.
        if (digits == 0 || is_digit(peek()) || (is_alpha(peek()) && peek() != '_')) {
            i = start;
            return std::nullopt;
        }
        return neg ? -v : v;
    }
    std::optional<int64_t> reg() {
        if (!at_reg()) return std::nullopt;
        ++i;
        return number();
    }
    std::string_view word() {
        size_t j = i;
        while (j < s.size() && is_word(s[j])) ++j;
        std::string_view w = s.substr(i, j - i);
        i = j;
        return w;
    }
};

// "r15-r4, r2" as a register mask; null when not a list of registers.
std::optional<uint32_t> reg_list(Cursor& c) {
    // Text that does not start with a register gives mask 0 and consumes nothing, so callers that
    // need a register must check for 0. "r15-r4, r2" gives 0xFFF0 | 0x4 = 0xFFF4.
    uint32_t mask = 0;
    if (!c.at_reg()) return 0u;
    while (true) {
        std::optional<int64_t> hi = c.reg();
        if (!hi || *hi > 15) return std::nullopt;
        int64_t lo = *hi;
        if (c.peek() == '-' && c.peek(1) == 'r') {
            ++c.i;
            std::optional<int64_t> l = c.reg();
            // Ranges are written from the high register down; "r4-r7" is refused.
            if (!l || *l > *hi) return std::nullopt;
            lo = *l;
        }
        for (int64_t r = lo; r <= *hi; ++r) mask |= 1u << r;
        // The ", " is consumed only when another register follows. Otherwise it is left for the
        // form's literal text.
        if (!(c.peek() == ',' && c.peek(1) == ' ' && c.peek(2) == 'r' && is_digit(c.peek(3)))) return mask;
        c.i += 2;
    }
}

// Parses the operand of `slot` at the cursor; null when the text does not fit its print style.
std::optional<Operand> operand(const SlotSpec& slot, Cursor& c) {
    auto value = [](int64_t v) { return Operand{Operand::Value, v, {}}; };
    switch (slot.print) {
    case Print::Reg: {
        auto r = c.reg();
        if (!r) return std::nullopt;
        return value(*r);
    }
    case Print::Pair: {
        auto hi = c.reg();
        if (!hi || !c.take("_")) return std::nullopt;
        auto lo = c.reg();
        // A pair must be two neighbouring registers, high one first, and its slot value is the low
        // one: "r1_r0" gives 0.
        if (!lo || *hi != *lo + 1) return std::nullopt;
        return value(*lo);
    }
    case Print::Dec:
    case Print::DecU:
    case Print::Hex:
    case Print::Const: {
        if (c.take("@")) {
            auto a = c.number();
            if (!a) return std::nullopt;
            return Operand{Operand::Address, *a, {}};
        }
        // The number is tried before the label. A label starts with a letter or '_', so the two
        // cannot be confused, and any word is accepted here; assemble() later drops candidates
        // whose label does not exist.
        if (auto v = c.number()) return value(*v);
        if (is_alpha(c.peek())) return Operand{Operand::Label, 0, std::string(c.word())};
        return std::nullopt;
    }
    case Print::PlusDec: {
        // A missing "+n" means 0 and consumes nothing, so "[r0]" and "[r0+0]" read as the same
        // operand value.
        if (!(c.peek() == '+' && is_digit(c.peek(1)))) return value(0);
        ++c.i;
        auto v = c.number();
        if (!v) return std::nullopt;
        return value(*v);
    }
    case Print::RList4: {
        auto m = reg_list(c);
        if (!m || *m == 0) return std::nullopt;
        // r3 down to rk for k <= 3, rk down to r4 for k >= 4.
        for (uint32_t k = 0; k < 16; ++k) {
            // The slot holds k, not the mask, so each k is turned into its mask and compared:
            // "r3-r1" is 0xE and gives 1, "r7-r4" is 0xF0 and gives 7. A list such as "r5-r3"
            // equals none of them and does not fit.
            uint32_t want = 0;
            if (k <= 3)
                for (uint32_t r = k; r <= 3; ++r) want |= 1u << r;
            else
                for (uint32_t r = 4; r <= k; ++r) want |= 1u << r;
            if (want == *m) return value(k);
        }
        return std::nullopt;
    }
    case Print::RMask: {
        // With a print_arg the list must begin with "rets" (for 1) or "pc", and that name is not
        // part of the mask. Alone it gives mask 0; after ", " at least one register must follow.
        // Without a print_arg an empty list is valid and gives 0.
        if (slot.print_arg != 0) {
            if (!c.take(slot.print_arg == 1 ? "rets" : "pc")) return std::nullopt;
            if (!c.take(", ")) return value(0);
        }
        auto m = reg_list(c);
        if (!m || (slot.print_arg != 0 && *m == 0)) return std::nullopt;
        return value(*m);
    }
    case Print::SrMask: {
        // "psr, sr4" sets bits 5 and 4, so the value is 0x30. Order does not matter, and an empty
        // list gives 0.
        uint32_t mask = 0;
        while (is_alpha(c.peek())) {
            int n = sr_index(c.word());
            if (n < 0) return std::nullopt;
            mask |= 1u << n;
            if (!(c.peek() == ',' && c.peek(1) == ' ' && is_alpha(c.peek(2)))) break;
            c.i += 2;
        }
        return value(mask);
    }
    }
    return std::nullopt;
}

// The operands of `line` read as `form`, in slot order; null when the text is not this form's.
std::optional<std::vector<Operand>> match(const Form& f, std::string_view line) {
    // Every slot starts as the number 0, and a slot that the template never prints keeps it.
    // Results go in by slot number because the text may print slots in another order.
    std::vector<Operand> ops(f.row->slots.size());
    Cursor c{line};
    for (const Piece& p : f.pieces) {
        if (p.slot < 0) {
            if (!c.take(p.text)) return std::nullopt;
            continue;
        }
        if (size_t(p.slot) >= ops.size()) return std::nullopt;
        auto op = operand(f.row->slots[size_t(p.slot)], c);
        if (!op) return std::nullopt;
        ops[size_t(p.slot)] = std::move(*op);
    }
    // Text left over means that the line belongs to another form, even when all pieces matched.
    if (!c.at_end()) return std::nullopt;
    return ops;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// One instruction line, read once: the forms whose text it matches and their operands.
struct Candidate {
    const Form* form;
    std::vector<Operand> ops;
    bool symbolic;  // names a label or an address
};

// An encoded instruction: the window holds its bytes with the lowest one first in memory, and
// length says how many of them count.
struct Choice {
    uint64_t window = 0;
    unsigned length = 0;
};

[[noreturn]] void fail(std::string_view what, std::string_view line) {
    throw std::runtime_error(fmt::format("assembler: {}: \"{}\"", what, line));
}
}  // namespace

// A label counts as an item too, so after one this moves the address and leaves the base alone.
// Whether the target lies behind the current address is known only during layout and is checked
// there.
void Assembler::org(uint32_t addr) {
    if (items_.empty())
        base_ = addr;
    else
        items_.push_back({Kind::Org, {}, {}, {}, addr});
}

void Assembler::label(std::string name) { items_.push_back({Kind::Label, std::move(name), {}, {}, 0}); }

// Block closers are recognised before anything else and must be spelled exactly so. The form name
// is split off at the last ";;" and both sides are trimmed, so the stored text can be compared
// directly with what the disassembler prints.
void Assembler::line(std::string_view text) {
    text = trim(text);
    if (text == "}" || text == "} else {") {
        items_.push_back({text == "}" ? Kind::End : Kind::Else, std::string(text), {}, {}, 0});
        return;
    }
    std::string form;
    if (size_t at = text.rfind(";;"); at != std::string_view::npos) {
        form = std::string(trim(text.substr(at + 2)));
        text = trim(text.substr(0, at));
    }
    items_.push_back({Kind::Line, std::string(text), std::move(form), {}, 0});
}

void Assembler::word32(uint32_t value) {
    bytes({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

void Assembler::bytes(std::span<const uint8_t> data) {
    // The data is copied, so the caller's buffer need not live until assemble().
    items_.push_back({Kind::Data, {}, {}, std::vector<uint8_t>(data.begin(), data.end()), 0});
}

// Reads the labels stored by the last assemble() that succeeded. Before one has run, every name
// throws.
uint32_t Assembler::address_of(std::string_view label) const {
    for (const auto& [name, addr] : labels_)
        if (name == label) return addr;
    throw std::runtime_error(fmt::format("assembler: unknown label \"{}\"", label));
}

// Works from the recorded items without changing them, so more can be added afterwards and the
// whole assembled again.
std::vector<uint8_t> Assembler::assemble() {
    const Index& idx = index();
    std::unordered_map<std::string, uint32_t> labels;
    // All names are entered with address 0 before any line is read, so that a jump forward to a
    // later label is recognised.
    for (const Item& it : items_)
        if (it.kind == Kind::Label && !labels.emplace(it.text, 0).second) fail("label defined twice", it.text);
    auto is_label = [&](std::string_view w) { return labels.contains(std::string(w)); };
    auto unknown_word = [&](std::string_view w) { return !idx.words.contains(std::string(w)); };

    // The then- and else-part lengths of if-block heads that a "}" closes.
    std::vector<std::optional<std::pair<int64_t, int64_t>>> shape_of(items_.size());
    constexpr size_t NONE = size_t(-1);
    size_t open = NONE;  // the head of the block being read
    int64_t parts[2] = {0, 0};
    int part = 0;
    for (size_t n = 0; n < items_.size(); ++n) {
        const Item& it = items_[n];
        if (it.kind == Kind::Else || it.kind == Kind::End) {
            if (open == NONE) fail("no if-block to close", it.text);
            if (it.kind == Kind::Else) {
                if (part == 1) fail("second else", it.text);
                part = 1;
                continue;
            }
            // Both lengths count instructions, not bytes. A head, one line, "} else {", one line
            // and "}" give the pair (1, 1); without an else the second number is 0.
            shape_of[open] = std::pair(parts[0], parts[1]);
            open = NONE;
            continue;
        }
        if (it.kind == Kind::Data) {
            // Part lengths count instructions, and raw bytes have no such count.
            if (open != NONE) fail("data inside an if-block", items_[open].text);
            continue;
        }
        if (it.kind != Kind::Line) continue;
        if (open != NONE) {
            // Labels inside a part do not add to its length. An if-block head met while a block is
            // open counts as one ordinary instruction and opens nothing.
            ++parts[part];
            continue;
        }
        if (it.text.starts_with("if") && it.text.ends_with("{")) {
            // Heads with no closing line keep the plain encoding.
            for (size_t k = n + 1; k < items_.size() && open == NONE; ++k) {
                // The look-ahead stops at the next head, so a closing line belongs to the nearest
                // head before it and an earlier head stays unclosed.
                if (items_[k].kind == Kind::Else || items_[k].kind == Kind::End) open = n;
                if (items_[k].kind == Kind::Line && items_[k].text.starts_with("if") && items_[k].text.ends_with("{"))
                    break;
            }
            parts[0] = parts[1] = 0;
            part = 0;
        }
    }

    // Read every line once.
    std::vector<std::vector<Candidate>> cands(items_.size());
    for (size_t n = 0; n < items_.size(); ++n) {
        const Item& it = items_[n];
        if (it.kind != Kind::Line) continue;
        // Label names read as numbers first; a label named like a word of some syntax ("sp")
        // may still be that word.
        const std::vector<const Form*>* forms = nullptr;
        // The second reading runs only when the first gave no candidate. With a label named "sp",
        // "[--sp]" first has the shape "[--#]"; if nothing fits that, the plain "[--sp]" is looked
        // up.
        for (int tries = 0; tries < 2 && cands[n].empty(); ++tries) {
            auto found = idx.by_shape.find(tries == 0 ? shape(it.text, is_label) : shape(it.text, {}));
            if (found == idx.by_shape.end()) continue;
            forms = &found->second;
            for (const Form* f : found->second) {
                auto ops = match(*f, it.text);
                if (!ops) continue;
                bool symbolic = false, known = true;
                for (const Operand& op : *ops) {
                    symbolic |= op.kind != Operand::Value;
                    // Requiring known labels here means that every lookup of a label's address
                    // during encoding finds one.
                    known &= op.kind != Operand::Label || labels.contains(op.label);
                }
                bool named = it.form.empty() || f->row->ref_id == it.form || f->row->name == it.form;
                if (known && named) cands[n].push_back({f, std::move(*ops), symbolic});
            }
        }
        if (cands[n].empty() && !it.form.empty() && forms)
            for (const Form* f : *forms)
                if (match(*f, it.text)) fail(fmt::format("form {} does not have this text", it.form), it.text);
        if (shape_of[n]) {
            // The two block slots hold the then- and else-part lengths, so a form without both
            // cannot carry a measured block.
            std::erase_if(cands[n], [](const Candidate& c) { return c.form->row->block.size() != 2; });
            if (cands[n].empty()) fail("not an if-block head", it.text);
        }
        if (cands[n].empty()) {
            bool names_unknown = !forms && idx.by_shape.contains(shape(it.text, unknown_word));
            if (forms)
                for (const Form* f : *forms)
                    if (auto ops = match(*f, it.text))
                        for (const Operand& op : *ops) names_unknown |= op.kind == Operand::Label;
            fail(names_unknown ? "unknown label" : "no instruction has this text", it.text);
        }
    }

    // Encodes a line at `addr`, no shorter than `floor` bytes when it can be helped.
    auto choose = [&](size_t n, uint32_t addr, unsigned floor) -> std::optional<Choice> {
        // Tries every candidate at this address and gives null when none can encode its values.
        // The result depends on the current label addresses, so it holds only for the layout it
        // was made with.
        const std::string& text = items_[n].text;
        std::optional<Choice> best;
        bool best_exact = false;
        for (const Candidate& c : cands[n]) {
            const IsaEntry& row = *c.form->row;
            std::vector<int64_t> values(c.ops.size());
            for (size_t k = 0; k < c.ops.size(); ++k) {
                const Operand& op = c.ops[k];
                if (op.kind == Operand::Value) {
                    values[k] = op.value;
                    continue;
                }
                int64_t target = op.kind == Operand::Label ? int64_t(labels.at(op.label)) : op.value;
                // The offset counts from the end of the instruction, so it differs between forms
                // of different length. A jump at 0x2000000 to 0x2000100 has offset 0xFE in a
                // 2-byte form and 0xFC in a 4-byte one.
                values[k] = c.form->branch[k] ? target - (int64_t(addr) + row.length) : target;
            }
            std::optional<uint64_t> w = encode(row, values);
            if (w && shape_of[n]) {
                // The part lengths come from the surrounding lines, not from this line's text, so
                // they are put into the window after the operands.
                w = encode_slot(row.block[0], shape_of[n]->first, *w);
                if (w) w = encode_slot(row.block[1], shape_of[n]->second, *w);
            }
            if (!w) continue;
            // A symbolic line holds a name where the disassembler prints a number, so it is never
            // treated as exact and its length decides.
            bool exact = !c.symbolic && isa::disassemble(row, *w) == text;
            auto rank = [&](bool ex, unsigned len) {
                // Printing as written first, then long enough, then short.
                return std::tuple(!ex, len < floor, len);
            };
            // Tuples compare from the left and false comes before true. With floor 4 and inexact
            // forms of 2, 4 and 6 bytes, the 4-byte form wins: the 2-byte one is below the floor
            // and 6 is longer. On a tie the form met first, in table order, stays.
            if (!best || rank(exact, row.length) < rank(best_exact, best->length)) {
                best = Choice{*w, row.length};
                best_exact = exact;
            }
        }
        return best;
    };

    // Lay out until no line changes length; lengths only grow, so this settles.
    std::vector<unsigned> len(items_.size(), 0);
    std::vector<std::optional<Choice>> chosen(items_.size());
    for (size_t n = 0; n < items_.size(); ++n) {
        if (items_[n].kind == Kind::Line) {
            // Each line starts at the length of its shortest candidate and grows when its operands
            // need more.
            len[n] = 6;
            for (const Candidate& c : cands[n]) len[n] = std::min<unsigned>(len[n], c.form->row->length);
        } else if (items_[n].kind == Kind::Data) {
            len[n] = unsigned(items_[n].data.size());
        }
    }
    std::vector<uint32_t> at(items_.size(), 0);
    uint32_t end = base_;
    for (int pass = 0;; ++pass) {
        // The previous length is only a preference: a shorter form is still taken when no longer
        // one can encode the value. The limit ends a layout that keeps changing.
        if (pass == 64) throw std::runtime_error("assembler: branch lengths do not settle");
        uint32_t addr = base_;
        for (size_t n = 0; n < items_.size(); ++n) {
            const Item& it = items_[n];
            if (it.kind == Kind::Org) {
                if (it.addr < addr) fail(fmt::format("org {:#x} is behind {:#x}", it.addr, addr), "org");
                addr = it.addr;
            } else if (it.kind == Kind::Label) {
                // This pass gives every label its address under the present lengths before any
                // line is encoded, so forward and backward targets come from the same layout.
                labels[it.text] = addr;
            }
            at[n] = addr;
            addr += len[n];
        }
        end = addr;
        bool settled = true;
        for (size_t n = 0; n < items_.size(); ++n) {
            if (items_[n].kind != Kind::Line) continue;
            // A line that cannot be encoded keeps its length and is not yet an error, because the
            // next layout may bring its target into range.
            chosen[n] = choose(n, at[n], len[n]);
            if (chosen[n] && chosen[n]->length != len[n]) {
                len[n] = chosen[n]->length;
                settled = false;
            }
        }
        // Settled means that every line was encoded with the addresses it will really have, so the
        // chosen windows can be written as they are.
        if (settled) break;
    }

    // Gaps made by org() need no work of their own, as the image starts out all zero.
    std::vector<uint8_t> out(end - base_, 0);
    for (size_t n = 0; n < items_.size(); ++n) {
        const Item& it = items_[n];
        if (it.kind == Kind::Data) std::copy(it.data.begin(), it.data.end(), out.begin() + (at[n] - base_));
        if (it.kind != Kind::Line) continue;
        if (!chosen[n]) fail("operand out of range", it.text);
        // The lowest byte of the window goes first: a 2-byte window 0xAABB is stored as BB AA.
        for (unsigned b = 0; b < chosen[n]->length; ++b) out[at[n] - base_ + b] = uint8_t(chosen[n]->window >> (8 * b));
    }
    // Reached only when everything was encoded, so a run that throws leaves the earlier label
    // addresses in place.
    labels_.assign(labels.begin(), labels.end());
    return out;
}

// The ':' must be the last character of the string as given, with no blanks after it; "shift:"
// defines the label "shift".
void Assembler::program(std::span<const std::string> lines) {
    for (const std::string& l : lines) {
        if (!l.empty() && l.back() == ':')
            label(l.substr(0, l.size() - 1));
        else
            line(l);
    }
}

std::vector<uint8_t> assemble(uint32_t base, std::span<const std::string> lines) {
    Assembler a(base);
    a.program(lines);
    return a.assemble();
}

}  // namespace zt9::testkit
