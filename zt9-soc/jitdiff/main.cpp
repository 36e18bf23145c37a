// zt9-jitdiff: compiled code against the interpreter on random single-op blocks of every
// operation kind and on random multi-block programs. Prints "N passed, M failed", and the first
// mismatch with its seed, its ops and the difference.
//
//   zt9-jitdiff [--seed S] [--seeds N] [--programs N] [--length L] [--core 0|1]
#include "jitdiff/jitdiff.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace zt9::soc::jitdiff;
    Options o;
    o.seeds = 0;
    auto number = [&](int& i) -> uint64_t {
        if (i + 1 >= argc) {
            fmt::print(stderr, "zt9-jitdiff: {} needs a number\n", argv[i]);
            std::exit(2);
        }
        char* end = nullptr;
        const char* s = argv[++i];
        const unsigned long long v = std::strtoull(s, &end, 10);
        if (*s < '0' || *s > '9' || *end != '\0') {
            fmt::print(stderr, "zt9-jitdiff: not a number: {}\n", s);
            std::exit(2);
        }
        return v;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seed")
            o.seed = number(i);
        else if (a == "--seeds")
            o.seeds = uint32_t(number(i));
        else if (a == "--programs")
            o.programs = uint32_t(number(i));
        else if (a == "--length")
            o.length = uint32_t(number(i));
        else if (a == "--core")
            o.core = unsigned(number(i)) & 1;
        else {
            fmt::print(stderr, "usage: zt9-jitdiff [--seed S] [--seeds N] [--programs N] [--length L] [--core 0|1]\n");
            return 2;
        }
    }
    Report total;
    if (o.seeds) {
        Report r = run_ops(o);
        total.passed += r.passed;
        total.failed += r.failed;
        total.compiled_insns += r.compiled_insns;
        if (total.first_failure.empty()) total.first_failure = r.first_failure;
    }
    if (o.programs) {
        Report r = run_programs(o);
        total.passed += r.passed;
        total.failed += r.failed;
        total.compiled_insns += r.compiled_insns;
        if (total.first_failure.empty()) total.first_failure = r.first_failure;
    }
    if (!total.first_failure.empty()) fmt::print("first mismatch: {}\n", total.first_failure);
    fmt::print("compiled code ran {} instructions\n", total.compiled_insns);
    fmt::print("{} passed, {} failed\n", total.passed, total.failed);
    return total.failed == 0 && total.compiled_insns > 0 ? 0 : 1;
}
