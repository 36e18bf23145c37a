// Profiles between text and memory: the reader (nlohmann-json's event parser driving a small state
// machine, so that duplicate keys, missing fields and positions come out as the format wants), the
// pretty and compact writers, target names, labels and file names.
#include "zt9/map/profile.hpp"

#include "utf8.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace zt9::map {

namespace {

// The position is the numeric value of Mode: mode_name indexes with it and the reader casts it
// back, so a new mode must take the same place in both.
constexpr std::array<std::string_view, 8> MODE_NAMES = {
    "auto", "absolute", "relative", "relative-64", "relative-signed", "momentary", "toggle", "step"};
// Also ordered by enum value, and used in both directions like the mode names.
constexpr std::array<std::string_view, 3> KEYS_MODE_NAMES = {"panel", "midi", "auto"};

// Touches ASCII letters alone, independent of locale, so the bytes of multi-byte characters stay
// whole.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// JSON string escapes for the double quote, the backslash and control characters; everything else
// stays as it is, except bytes that are not UTF-8, which become U+FFFD so that the text reads back.
void escape_into(std::string& out, std::string_view s) {
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        // A length of 0 marks an invalid byte. Skipping one byte, not more, lets decoding pick up
        // again at the next valid character.
        const size_t n = utf8::decode(s, i, cp);
        if (n == 0) {
            utf8::append(out, 0xFFFD);
            ++i;
            continue;
        }
        if (n == 1) {
            const char c = s[i];
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<uint8_t>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", unsigned(c));
                else
                    out += c;
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    escape_into(out, s);
    out += '"';
    return out;
}

// The shortest decimal text that reads back as the same 32-bit float, with ".0" after a whole
// number and a plain exponent ("1e20", "1e-7").
std::string float_text(float f) {
    if (std::isnan(f)) f = 1.0f;  // JSON has no such numbers; the reader never gives them
    // JSON can't express infinity, so it becomes the largest finite float with the same sign.
    if (std::isinf(f)) f = std::copysign(std::numeric_limits<float>::max(), f);
    char buf[64];
    // Without a precision argument, to_chars gives the shortest text that reads back exactly, and
    // 64 bytes hold any float in that form.
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    std::string s(buf, r.ptr);
    const size_t e = s.find('e');
    if (e == std::string::npos) {
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // Splits the exponent form to drop a plus sign and leading zeros: 1e+20 becomes 1e20 and 1e-07
    // becomes 1e-7.
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        neg = exp[0] == '-';
        exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
}

// ------------------------------------------------------------------------------------ writing

class Writer {
public:
    // Holds a reference to the output string, which must outlive the writer. Calls have to nest
    // like the JSON itself, since nothing here checks that brackets match.
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    // Each open bracket has a flag on the stack that stays true until its first item, which
    // decides on the comma.
    void begin(char c) {
        out_ += c;
        first_.push_back(true);
    }
    // The flag is popped before the line break, so the closing bracket lines up with the outer
    // level. An empty container closes at once, as [] or {}.
    void end(char c) {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty && pretty_) newline();
        out_ += c;
    }
    // Counts as the object's item and brings its own comma; the value must be written straight
    // after it, without item().
    void key(std::string_view k) {
        item();
        out_ += quoted(k);
        out_ += pretty_ ? ": " : ":";
    }
    // Call this before each array element. Objects get it through key().
    void item() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        if (pretty_) newline();
    }
    void str(std::string_view s) { out_ += quoted(s); }
    // The text goes out unquoted and unescaped, so it must already be valid JSON, as float_text
    // gives.
    void raw(std::string_view s) { out_ += s; }
    void num(unsigned v) { out_ += std::to_string(v); }
    void boolean(bool b) { out_ += b ? "true" : "false"; }

private:
    void newline() {
        out_ += '\n';
        // Two spaces for each bracket still open.
        out_.append(2 * first_.size(), ' ');
    }

    std::string& out_;
    bool pretty_;
    std::vector<bool> first_;
};

// Only fields that are set are written; the reader starts from a fresh Src, so a missing one reads
// back as not set. The comma operator keeps the key and its value under the same condition.
void write_src(Writer& w, const Src& s) {
    w.begin('{');
    if (s.ch) w.key("ch"), w.num(*s.ch);
    if (s.note) w.key("note"), w.num(*s.note);
    if (s.notes) {
        w.key("notes");
        w.begin('[');
        w.item(), w.num((*s.notes)[0]);
        w.item(), w.num((*s.notes)[1]);
        w.end(']');
    }
    if (s.cc) w.key("cc"), w.num(*s.cc);
    if (s.bend) w.key("bend"), w.boolean(true);
    w.end('}');
}

// Writes src and to in every case, since the reader demands both, and the rest only where it
// differs from a default. A field left out reads back as whatever a fresh Binding holds, so these
// conditions must agree with its defaults.
void write_binding(Writer& w, const Binding& b) {
    w.begin('{');
    w.key("src");
    write_src(w, b.src);
    // The text comes from display(), whose names from_str accepts in any letter case.
    w.key("to"), w.str(b.to.display());
    if (b.mode != Mode::Auto) w.key("mode"), w.str(mode_name(b.mode));
    if (b.scale != 1.0f) w.key("scale"), w.raw(float_text(b.scale));
    if (b.base != FIRST_KEY_NOTE) w.key("base"), w.num(b.base);
    if (!b.fold) w.key("fold"), w.boolean(false);
    if (b.label) w.key("label"), w.str(*b.label);
    w.end('}');
}

// Both layouts share this one path and differ only in white space. The device, channel and notes
// are left out when empty or zero.
std::string write_profile(const Profile& p, bool pretty) {
    std::string out;
    Writer w(out, pretty);
    w.begin('{');
    w.key("name"), w.str(p.name);
    if (!p.device.empty()) w.key("device"), w.str(p.device);
    w.key("pass_unmapped"), w.boolean(p.pass_unmapped);
    w.key("keys_mode"), w.str(keys_mode_name(p.keys_mode));
    if (p.midi_ch != 0) w.key("midi_ch"), w.num(p.midi_ch);
    w.key("bindings");
    w.begin('[');
    for (const Binding& b : p.bindings) {
        w.item();
        write_binding(w, b);
    }
    w.end(']');
    if (!p.notes.empty()) w.key("notes"), w.str(p.notes);
    w.end('}');
    return out;
}

// ------------------------------------------------------------------------------------ reading

// Where the parser has got to: the iterator handed to nlohmann-json records every character it
// takes, so that a message can name the place where reading stopped.
struct Tracker {
    // Points one past the last character taken, or is null before any position is known.
    const char* pos = nullptr;
};

class TrackedIter {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser may copy its iterators freely; the copies share one Tracker through the pointer,
    // so the position survives them.
    TrackedIter(const char* p, Tracker* t) : p_(p), t_(t) {}
    reference operator*() const { return *p_; }
    TrackedIter& operator++() {
        ++p_;
        // Records the position after the step, so pos minus the start of the text is the number of
        // characters taken.
        t_->pos = p_;
        return *this;
    }
    TrackedIter operator++(int) {
        TrackedIter old = *this;
        ++*this;
        return old;
    }
    // Compares positions alone, which is what the parser needs to recognise the end.
    bool operator==(const TrackedIter& o) const { return p_ == o.p_; }

private:
    const char* p_;
    Tracker* t_;
};

using json = nlohmann::json;

// One JSON value as the event parser reports it.
struct Val {
    // The kind tells which of the fields below is meaningful; the others keep their zero defaults.
    // The order of the fields matters, as Reader fills them by position.
    enum K { Null, Bool, Int, Uint, Float, Str, Obj, Arr } k;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    // A view into the parser's own string, good only during the callback, so whatever is kept must
    // be copied.
    std::string_view text;  // a string's value, a floating-point number's text
};

// Words the value as it stands in an error: true gives boolean `true`, and strings come out quoted
// and escaped.
std::string unexpected(const Val& v) {
    switch (v.k) {
    case Val::Null: return "null";
    case Val::Bool: return fmt::format("boolean `{}`", v.b);
    case Val::Int: return fmt::format("integer `{}`", v.i);
    case Val::Uint: return fmt::format("integer `{}`", v.u);
    case Val::Float: return fmt::format("floating point `{}`", v.text);
    case Val::Str: return "string " + quoted(v.text);
    case Val::Obj: return "map";
    case Val::Arr: return "sequence";
    }
    return "value";
}

std::string invalid_type(const Val& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

// Lists the accepted names in table order, each in backquotes and separated by commas.
template <size_t N>
std::string unknown_variant(std::string_view text, const std::array<std::string_view, N>& names) {
    std::string m = "unknown variant `" + std::string(text) + "`, expected one of ";
    for (size_t k = 0; k < N; ++k) {
        if (k) m += ", ";
        m += '`';
        m += names[k];
        m += '`';
    }
    return m;
}

// One frame stands for each open container that matters: the profile, its list of bindings, one
// binding, its source, a note range, or a value under an unknown key. Notes is the range inside a
// source, not the profile's text field of that name.
enum class Frame : uint8_t { Profile, Bindings, Binding, Src, Notes, Skip };

// A key's position is its field number, used by the switch in field_value and as its bit in seen.
// Reordering a table means changing the cases there and the required-field masks in end().
constexpr std::array<std::string_view, 7> PROFILE_KEYS = {"name",     "device",   "pass_unmapped", "keys_mode",
                                                          "midi_ch",  "bindings", "notes"};
constexpr std::array<std::string_view, 7> BINDING_KEYS = {"src", "to", "mode", "scale", "base", "fold", "label"};
constexpr std::array<std::string_view, 5> SRC_KEYS = {"ch", "note", "notes", "cc", "bend"};

// Both marks are negative, so they can't be taken for a table position.
constexpr int NO_KEY = -1;
constexpr int UNKNOWN_KEY = -2;

struct FrameState {
    Frame kind;
    int field = NO_KEY;   // objects: the key whose value comes next
    // One bit per field number, which limits a key table to 32 names.
    uint32_t seen = 0;    // objects: keys met so far
    // A Skip frame starts at 1 for its own container and is popped when it returns to 0.
    uint64_t count = 0;   // skipped values: nesting depth; note ranges: numbers read
};

// Builds a profile from the parser's events. Every callback returns false to stop at the first
// error, whose message it keeps.
class Reader {
public:
    // The tracker must point into this same text, because error positions are computed as the
    // distance between the two.
    Reader(std::string_view text, Tracker& tracker) : text_(text), tracker_(tracker) {}

    // nlohmann-json's event interface.
    bool null() { return value({Val::Null}); }
    bool boolean(bool b) { return value({Val::Bool, b}); }
    bool number_integer(json::number_integer_t i) { return number({Val::Int, false, i}); }
    bool number_unsigned(json::number_unsigned_t u) { return number({Val::Uint, false, 0, u}); }
    // The number's source text is kept beside its value so that a message can show it as it was
    // written.
    bool number_float(json::number_float_t f, const std::string& s) {
        return number({Val::Float, false, 0, 0, f, s});
    }
    bool string(std::string& s) { return value({Val::Str, false, 0, 0, 0, s}); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return value({Val::Obj}); }
    bool start_array(std::size_t) { return value({Val::Arr}); }
    bool key(std::string& k);
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex);

    bool done() const { return done_; }
    const std::string& error() const { return error_; }
    // Moves the profile out, so it is meant to be called once, after done() is true.
    Profile take() { return std::move(profile_); }

    // " at line L column C" once the characters up to `index` are read: C counts the characters
    // read on line L (0 before the first one, and right after a line feed).
    std::string at(ptrdiff_t index) const {
        size_t line = 1;
        ptrdiff_t column = 0;
        for (ptrdiff_t k = 0; k <= index; ++k) {
            if (text_[size_t(k)] == '\n')
                ++line, column = 0;
            else
                ++column;
        }
        return fmt::format(" at line {} column {}", line, column);
    }

private:
    ptrdiff_t consumed() const { return tracker_.pos ? tracker_.pos - text_.data() : 0; }

    bool fail(std::string message) {
        ptrdiff_t last = consumed() - 1;
        // The lexer reads one character past a number (unless the text ends there).
        if (in_number_ && last >= 1 && !(text_[size_t(last)] >= '0' && text_[size_t(last)] <= '9')) --last;
        error_ = std::move(message) + at(last);
        return false;
    }

    bool number(const Val& v) {
        // The flag is up only while a number is handled, so fail() steps back for numbers and not
        // for other values.
        in_number_ = true;
        const bool ok = value(v);
        in_number_ = false;
        return ok;
    }

    bool value(const Val& v);
    bool end();
    bool field_value(FrameState& f, int field, const Val& v);
    bool read_u8(const Val& v, uint8_t& out);
    bool read_opt_u8(const Val& v, std::optional<uint8_t>& out);
    bool read_string(const Val& v, std::string& out);
    bool read_bool(const Val& v, bool& out);

    std::string_view text_;
    Tracker& tracker_;
    // The innermost open container is at the back. While it is empty, value() accepts only the
    // profile object.
    std::vector<FrameState> stack_;
    Profile profile_;
    // The binding, source and range under construction. One of each is enough, as none of them can
    // nest within itself.
    Binding binding_;
    Src src_;
    std::array<uint8_t, 2> range_{};
    bool in_number_ = false;
    bool done_ = false;
    std::string error_;
};

// Accepts whole numbers from 0 to 255, whether the parser reports them as signed or unsigned. A
// number written as 3.0 arrives as a float and is refused as the wrong type. The output is
// untouched on failure.
bool Reader::read_u8(const Val& v, uint8_t& out) {
    if (v.k == Val::Uint) {
        if (v.u > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", v.u));
        out = uint8_t(v.u);
        return true;
    }
    if (v.k == Val::Int) {
        if (v.i < 0 || v.i > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", v.i));
        out = uint8_t(v.i);
        return true;
    }
    return fail(invalid_type(v, "u8"));
}

// Null means not set, the same as leaving the field out.
bool Reader::read_opt_u8(const Val& v, std::optional<uint8_t>& out) {
    if (v.k == Val::Null) {
        out.reset();
        return true;
    }
    uint8_t x;
    if (!read_u8(v, x)) return false;
    out = x;
    return true;
}

bool Reader::read_string(const Val& v, std::string& out) {
    if (v.k != Val::Str) return fail(invalid_type(v, "a string"));
    out.assign(v.text);
    return true;
}

bool Reader::read_bool(const Val& v, bool& out) {
    if (v.k != Val::Bool) return fail(invalid_type(v, "a boolean"));
    out = v.b;
    return true;
}

bool Reader::key(std::string& k) {
    // A key can occur only inside an object, and value() has pushed a frame for it by then, so the
    // stack is not empty.
    FrameState& f = stack_.back();
    if (f.kind == Frame::Skip) return true;
    auto find = [&](const auto& names) {
        for (size_t n = 0; n < names.size(); ++n)
            if (names[n] == k) return int(n);
        return UNKNOWN_KEY;
    };
    const int field = f.kind == Frame::Profile ? find(PROFILE_KEYS)
                      : f.kind == Frame::Binding ? find(BINDING_KEYS)
                                                 : find(SRC_KEYS);
    if (field >= 0) {
        // Repeats are refused for known keys alone; unknown ones have no bit and may occur again.
        if (f.seen & (1u << field)) return fail("duplicate field `" + k + "`");
        f.seen |= 1u << field;
    }
    // Remembered until value() receives what belongs to this key.
    f.field = field;
    return true;
}

// Handles scalars and the start of containers alike, and the frame on top decides what is
// acceptable. Opening a container pushes a frame that end() later pops.
bool Reader::value(const Val& v) {
    if (stack_.empty()) {
        if (v.k != Val::Obj) return fail(invalid_type(v, "struct Profile"));
        stack_.push_back({Frame::Profile});
        return true;
    }
    FrameState& f = stack_.back();
    switch (f.kind) {
    case Frame::Skip:
        // Only containers change the depth; scalars inside a skipped value are dropped.
        if (v.k == Val::Obj || v.k == Val::Arr) ++f.count;
        return true;
    case Frame::Bindings:
        if (v.k != Val::Obj) return fail(invalid_type(v, "struct Binding"));
        // Starts afresh so that no field of the previous binding carries over.
        binding_ = Binding{};
        stack_.push_back({Frame::Binding});
        return true;
    case Frame::Notes:
        // Refuses a third number before it could be written past the two-element range.
        if (f.count >= 2) return fail("invalid length, expected an array of two note numbers");
        if (!read_u8(v, range_[f.count])) return false;
        ++f.count;
        return true;
    case Frame::Profile:
    case Frame::Binding:
    case Frame::Src: {
        const int field = f.field;
        // Cleared before any push, since a push can move the stack's storage and leave f dangling.
        f.field = NO_KEY;
        if (field == UNKNOWN_KEY) {
            // An unknown container is skipped until its own end, and an unknown scalar is complete
            // already, so profiles with extra fields still load.
            if (v.k == Val::Obj || v.k == Val::Arr) stack_.push_back({Frame::Skip, NO_KEY, 0, 1});
            return true;
        }
        return field_value(f, field, v);
    }
    }
    return true;
}

// Stores or opens the value of one known key; the case numbers are positions in the key table of
// the frame's kind. The branches that push a frame return straight away, because f may no longer
// be valid after that.
bool Reader::field_value(FrameState& f, int field, const Val& v) {
    if (f.kind == Frame::Profile) {
        Profile& p = profile_;
        switch (field) {
        case 0: return read_string(v, p.name);
        case 1: return read_string(v, p.device);
        case 2: return read_bool(v, p.pass_unmapped);
        case 3:
            if (v.k != Val::Str) return fail(invalid_type(v, "a string"));
            for (size_t n = 0; n < KEYS_MODE_NAMES.size(); ++n) {
                if (KEYS_MODE_NAMES[n] == v.text) {
                    // The index is the enum value, as the name table follows the order of
                    // KeysMode.
                    p.keys_mode = KeysMode(n);
                    return true;
                }
            }
            return fail(unknown_variant(v.text, KEYS_MODE_NAMES));
        case 4: return read_u8(v, p.midi_ch);
        case 5:
            if (v.k != Val::Arr) return fail(invalid_type(v, "a sequence"));
            // The elements arrive through value() with this frame on top, and the binding objects
            // are collected there.
            stack_.push_back({Frame::Bindings});
            return true;
        case 6: return read_string(v, p.notes);
        }
    } else if (f.kind == Frame::Binding) {
        Binding& b = binding_;
        switch (field) {
        case 0:
            if (v.k != Val::Obj) return fail(invalid_type(v, "struct Src"));
            // Filled field by field and copied into the binding when its object ends.
            src_ = Src{};
            stack_.push_back({Frame::Src});
            return true;
        case 1: {
            if (v.k != Val::Str) return fail(invalid_type(v, "a string"));
            auto t = Target::from_str(v.text);
            // The message of from_str is kept and gets the position added by fail().
            if (!t) return fail(std::move(t.error()));
            b.to = *t;
            return true;
        }
        case 2:
            if (v.k != Val::Str) return fail(invalid_type(v, "a string"));
            for (size_t n = 0; n < MODE_NAMES.size(); ++n) {
                if (MODE_NAMES[n] == v.text) {
                    b.mode = Mode(n);
                    return true;
                }
            }
            return fail(unknown_variant(v.text, MODE_NAMES));
        case 3: {
            // A scale may be written as 2 or 2.0, so whole numbers are taken as well as floats.
            double d;
            if (v.k == Val::Float)
                d = v.f;
            else if (v.k == Val::Uint)
                d = double(v.u);
            else if (v.k == Val::Int)
                d = double(v.i);
            else
                return fail(invalid_type(v, "f32"));
            // A scale that is no finite 32-bit float could not be written back as JSON.
            if (!(std::fabs(d) <= double(std::numeric_limits<float>::max())))
                return fail(fmt::format("invalid value: {}, expected a finite 32-bit float", unexpected(v)));
            b.scale = float(d);
            return true;
        }
        case 4: return read_u8(v, b.base);
        case 5: return read_bool(v, b.fold);
        case 6:
            // Null takes the label away, whereas an empty string is kept as a label.
            if (v.k == Val::Null) {
                b.label.reset();
                return true;
            }
            if (v.k != Val::Str) return fail(invalid_type(v, "a string"));
            b.label = std::string(v.text);
            return true;
        }
    } else {
        Src& s = src_;
        switch (field) {
        case 0: return read_opt_u8(v, s.ch);
        case 1: return read_opt_u8(v, s.note);
        case 2:
            if (v.k == Val::Null) {
                s.notes.reset();
                return true;
            }
            if (v.k != Val::Arr) return fail(invalid_type(v, "an array of two note numbers"));
            stack_.push_back({Frame::Notes});
            return true;
        case 3: return read_opt_u8(v, s.cc);
        case 4: return read_bool(v, s.bend);
        }
    }
    return true;
}

// Closes the innermost container: checks that it is complete, hands its result to the one around
// it and pops its frame.
bool Reader::end() {
    FrameState& f = stack_.back();
    switch (f.kind) {
    case Frame::Skip:
        // For [[1], 2] under an unknown key the depth goes 1, 2, 1, 0, and the frame goes at the
        // outer bracket.
        if (--f.count == 0) stack_.pop_back();
        return true;
    case Frame::Profile:
        // Bit 0 is the name, the one field a profile must have; the others keep their defaults.
        if (!(f.seen & 1u)) return fail("missing field `name`");
        stack_.pop_back();
        done_ = true;
        return true;
    case Frame::Bindings: stack_.pop_back(); return true;
    case Frame::Binding:
        if (!(f.seen & 1u)) return fail("missing field `src`");
        if (!(f.seen & 2u)) return fail("missing field `to`");
        // Moving is fine here, since value() assigns a new Binding before the next one is read.
        profile_.bindings.push_back(std::move(binding_));
        stack_.pop_back();
        return true;
    case Frame::Src:
        binding_.src = src_;
        stack_.pop_back();
        return true;
    case Frame::Notes:
        // A third number has already failed in value(), so this catches ranges with none or one.
        if (f.count != 2) return fail(fmt::format("invalid length {}, expected an array of two note numbers", f.count));
        src_.notes = range_;
        stack_.pop_back();
        return true;
    }
    return true;
}

bool Reader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Keeps the first message, which names the real cause.
    if (!error_.empty()) return false;
    // nlohmann-json's message without its own id and byte position.
    std::string_view m = ex.what();
    // Cuts everything up to the first colon and space after the words parse error, leaving the
    // plain reason; fail() then adds the position in this reader's own form.
    if (const size_t p = m.find("parse error"); p != std::string_view::npos) {
        if (const size_t c = m.find(": ", p); c != std::string_view::npos) m.remove_prefix(c + 2);
    }
    return fail(std::string(m));
}

}  // namespace

// ------------------------------------------------------------------------------------ names

std::string note_name(int note) {
    // Octaves round down, below zero too, and note 60 is in octave 4. For -1 the division gives
    // -1, so the octave is -2, and the name index wraps from -1 to 11.
    const int octave = (note >= 0 ? note / 12 : -((-note + 11) / 12)) - 1;
    return fmt::format("{}{}", NOTE_NAMES[size_t(((note % 12) + 12) % 12)], octave);
}

std::string_view mode_name(Mode mode) {
    const auto n = size_t(mode);
    // A value outside the table gives the name of the default mode, not a read past the end.
    return n < MODE_NAMES.size() ? MODE_NAMES[n] : "auto";
}

std::string_view keys_mode_name(KeysMode mode) {
    const auto n = size_t(mode);
    return n < KEYS_MODE_NAMES.size() ? KEYS_MODE_NAMES[n] : "panel";
}

// Ignores surrounding space and the case of ASCII letters. Buttons and encoders are tried first,
// then panel keys and the fixed words.
Result<Target> Target::from_str(std::string_view text) {
    const std::string up = upper(utf8::trim(text));
    for (size_t n = 0; n < BUTTON_NAMES.size(); ++n)
        if (up == BUTTON_NAMES[n]) return Target::button(uint8_t(n));
    for (size_t n = 0; n < ENCODER_NAMES.size(); ++n)
        if (up == ENCODER_NAMES[n]) return Target::encoder(uint8_t(n));
    if (up.starts_with("KEY:")) {
        // A view into up, which must live as long as it is used.
        const std::string_view rest = std::string_view(up).substr(4);
        // Compares with the very names display() writes, so a key has one accepted spelling, and
        // notes off the panel are refused.
        for (int k = 0; k < PANEL_KEYS; ++k)
            if (rest == upper(note_name(FIRST_KEY_NOTE + k))) return Target::key(uint8_t(k));
        return std::unexpected("no panel key " + std::string(rest));
    }
    static constexpr std::pair<std::string_view, Target> WORDS[] = {
        {"KEYS", Target::keys()},     {"MIDI", Target::midi()},     {"MASTER", Target::master()},
        {"IGNORE", Target::ignore()}, {"RECORD", Target::record()}, {"LABELS", Target::labels()},
        {"KEYS-MODE", Target::keys_mode()}};
    for (const auto& [word, target] : WORDS)
        if (up == word) return target;
    // Quotes the text as it was given, before trimming and upper-casing.
    return std::unexpected("unknown target " + quoted(text));
}

// The counterpart of from_str: for an index in range, the text reads back as the same target. An
// index past the name tables gives a question mark.
std::string Target::display() const {
    switch (kind) {
    case Kind::Button: return index < BUTTON_NAMES.size() ? std::string(BUTTON_NAMES[index]) : "?";
    case Kind::Key: return "key:" + note_name(FIRST_KEY_NOTE + index);
    case Kind::Keys: return "keys";
    case Kind::Encoder: return index < ENCODER_NAMES.size() ? std::string(ENCODER_NAMES[index]) : "?";
    case Kind::Master: return "MASTER";
    case Kind::Midi: return "midi";
    case Kind::Ignore: return "ignore";
    case Kind::KeysMode: return "keys-mode";
    case Kind::Record: return "record";
    case Kind::Labels: return "labels";
    }
    return "?";
}

// The first source that is set wins, in the order note, range, controller, bend. Controller 7 on
// channel 2 gives CC7/2, and without a channel just CC7.
std::string Src::short_text() const {
    const std::string suffix = ch ? fmt::format("/{}", *ch) : "";
    if (note) return fmt::format("N{}{}", *note, suffix);
    if (notes) return fmt::format("N{}-{}{}", (*notes)[0], (*notes)[1], suffix);
    if (cc) return fmt::format("CC{}{}", *cc, suffix);
    if (bend) return "bend" + suffix;
    return "any" + suffix;
}

// ------------------------------------------------------------------------------------ profile

Result<Profile> Profile::from_json(std::string_view text) {
    // Starts at the beginning of the text, so the distances below hold even if the parser takes
    // nothing.
    Tracker tracker{text.data()};
    Reader reader(text, tracker);
    const TrackedIter first(text.data(), &tracker);
    const TrackedIter last(text.data() + text.size(), &tracker);
    // Not strict: the parser stops after the object, and the rest is checked here.
    const bool ok = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, false);
    // Both tests are needed: ok says the parser ran through, and done() that the profile object
    // was closed with its name present.
    if (!ok || !reader.done()) {
        if (!reader.error().empty()) return std::unexpected(reader.error());
        return std::unexpected("unreadable profile" + reader.at(tracker.pos - text.data() - 1));
    }
    // Reading goes on right after the closing brace, and only JSON white space may follow.
    for (size_t k = size_t(tracker.pos - text.data()); k < text.size(); ++k) {
        const char c = text[k];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return std::unexpected("trailing characters" + reader.at(ptrdiff_t(k)));
    }
    return reader.take();
}

std::string Profile::to_json() const { return write_profile(*this, true); }

std::string Profile::to_json_compact() const { return write_profile(*this, false); }

// Finds the text to show for a target. The first binding with exactly this target decides, by its
// label or else its source; nothing bound gives no value.
std::optional<std::string> Profile::tag_of(Target target) const {
    for (const Binding& b : bindings) {
        if (b.to == target) return b.label ? *b.label : b.src.short_text();
    }
    // A panel key without a binding of its own may still be played through a whole-keyboard one.
    if (target.kind == Target::Kind::Key) {
        for (const Binding& b : bindings) {
            if (b.to.kind != Target::Kind::Keys) continue;
            // The note that plays the key unfolded: base 48 and key 5 give 53, shown only if the
            // binding's range includes it. A binding without a range counts as 0 to 127.
            const int n = int(b.base) + target.index;
            const int lo = b.src.notes ? (*b.src.notes)[0] : 0;
            const int hi = b.src.notes ? (*b.src.notes)[1] : 127;
            if (lo <= n && n <= hi) return std::to_string(n);
        }
    }
    return std::nullopt;
}

// Keeps ASCII letters and digits, lower-cased, and turns any other character into one dash. My Pad
// (mine) becomes my-pad--mine.json: the outer dash is trimmed and the inner ones stay. Different
// names can give the same file name.
std::string Profile::file_name() const {
    std::string out;
    char32_t cp;
    for (size_t i = 0; i < name.size();) {
        size_t n = utf8::decode(name, i, cp);
        // Advancing by one also keeps the loop from standing still on an invalid byte.
        if (n == 0) n = 1, cp = 0xFFFD;  // a stray byte counts as one character
        if (cp >= 'A' && cp <= 'Z')
            out += char(cp - 'A' + 'a');
        else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))
            out += char(cp);
        else
            out += '-';
        i += n;
    }
    const size_t b = out.find_first_not_of('-');
    // The test for npos covers names that are empty or all dashes, where there is nothing to cut
    // out.
    out = b == std::string::npos ? "" : out.substr(b, out.find_last_not_of('-') - b + 1);
    // A name without a single ASCII letter or digit still gets a usable file name.
    if (out.empty()) out = "controller";
    return out + ".json";
}

}  // namespace zt9::map
