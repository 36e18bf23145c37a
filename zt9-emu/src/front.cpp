#include "front.hpp"

#include "buildinfo.hpp"
#include "options.hpp"
#include "run.hpp"
#include "text.hpp"
#include "tools.hpp"

#include <algorithm>
#include <optional>

namespace zt9::emu {

namespace {

// The position of the first argument equal to one of `names`.
std::optional<size_t> find_switch(std::span<const std::string> args, std::initializer_list<std::string_view> names) {
    for (size_t i = 0; i < args.size(); ++i)
        for (std::string_view n : names)
            if (args[i] == n) return i;
    return std::nullopt;
}

// The k-th argument after position i, or an empty text.
std::string after(std::span<const std::string> args, size_t i, size_t k) {
    return i + k < args.size() ? args[i + k] : std::string();
}

}  // namespace

int main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    // The arguments are text; anything else is a usage error.
    if (!std::all_of(args.begin(), args.end(), [](const std::string& a) { return valid_utf8(a); })) {
        err << USAGE << '\n';
        return 2;
    }
    if (find_switch(args, {"-V", "--version"})) {
        out << buildinfo::version() << '\n';
        if (auto w = buildinfo::stale()) out << "warning: " << *w << '\n';
        return 0;
    }
    if (find_switch(args, {"-h", "--help"})) {
        out << USAGE << '\n';
        return 0;
    }
    if (find_switch(args, {"--coverage"})) return coverage_report(out);
    if (auto i = find_switch(args, {"--describe"})) return describe_tool(after(args, *i, 1), out, err);
    if (auto i = find_switch(args, {"--check-decode"})) return check_decode_tool(after(args, *i, 1), out, err);
    if (auto i = find_switch(args, {"--sem-run"})) return sem_run_tool(after(args, *i, 1), out, err);
    if (auto i = find_switch(args, {"--list"})) {
        // Fewer than three arguments after the switch is a usage error, also when empty ones
        // would name a readable file.
        if (args.size() - *i - 1 < 3) {
            err << "usage: zt9-emu --list IMAGE START END (hex)\n";
            return 1;
        }
        return list_tool(after(args, *i, 1), after(args, *i, 2), after(args, *i, 3), out, err);
    }
    if (auto i = find_switch(args, {"--exec-check"}))
        return exec_check_tool(after(args, *i, 1), after(args, *i, 2), out, err);

    auto parsed = parse_args(args);
    if (!parsed) {
        err << USAGE << '\n';
        return 2;
    }
    if (auto e = check_args(*parsed)) {
        err << *e << '\n';
        return 2;
    }
    return run(*parsed, out, err);
}

}  // namespace zt9::emu
