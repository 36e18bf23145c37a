// The strict number grammar shared by the options, the environment and the tool inputs.
#include <gtest/gtest.h>

#include "numparse.hpp"

#include <cmath>
#include <limits>

using namespace zt9::num;

namespace {
template <class T>
struct Case {
    const char* text;
    // No value means the text must be refused.
    std::optional<T> want;
};
}  // namespace

TEST(NumParse, UnsignedDecimal) {
    // One leading plus and leading zeros are allowed; a minus is refused even before 0, and so is
    // a space at either end. The limit lies between 2^64 - 1, which fits, and 2^64, which does
    // not.
    const Case<uint64_t> cases[] = {
        {"0", 0},
        {"5", 5},
        {"+5", 5},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"++5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text), c.want) << c.text;
}

TEST(NumParse, NarrowWidthsRefuseOverflow) {
    // Too large a value is refused, not cut to the width: 65536 would come out as 0 and 70000 as
    // 4464.
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_u16("65535"), 65535);
    EXPECT_EQ(parse_u16("65536"), std::nullopt);
    EXPECT_EQ(parse_u16("70000"), std::nullopt);
}

TEST(NumParse, SignedDecimal) {
    // The negative range reaches one further than the positive, so -2147483648 passes while
    // 2147483648 does not. Only a single sign is accepted.
    const Case<int32_t> cases[] = {
        {"0", 0},           {"-2", -2},         {"+3", 3},          {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483647", std::numeric_limits<int32_t>::max()},        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},          {"-", std::nullopt}, {"+-3", std::nullopt},
        {"--3", std::nullopt}, {"-+3", std::nullopt}, {"", std::nullopt}, {"3-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i32(c.text), c.want) << c.text;
    EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
}

TEST(NumParse, Hexadecimal) {
    // The value sets the limit, not the number of digits: sixteen digits pass when the first eight
    // are zeros. A 0x prefix is refused here, unlike in parse_hex_addr.
    const Case<uint32_t> cases[] = {
        {"0", 0u},          {"ff", 0xFFu},      {"FF", 0xFFu},         {"+1a", 0x1Au},
        {"ffffffff", 0xFFFFFFFFu}, {"00000000ffffffff", 0xFFFFFFFFu}, {"100000000", std::nullopt},
        {"0x10", std::nullopt}, {"", std::nullopt}, {"g", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_u32(c.text), c.want) << c.text;
}

TEST(NumParse, AddressesStripEveryLowerCaseHexPrefix) {
    // Prefixes go first and a plus is read after them, so 0x+10 is 16 and +0x10 fails. A prefix
    // with no digits behind it is refused.
    const Case<uint32_t> cases[] = {
        {"0x02000120", 0x2000120u}, {"2000120", 0x2000120u}, {"0x2000120", 0x2000120u}, {"+2000120", 0x2000120u},
        {"0x0x10", 0x10u},          {"0x+10", 0x10u},        {"0X2000120", std::nullopt}, {"0x", std::nullopt},
        {"+0x10", std::nullopt},    {"100000000", std::nullopt}, {"0x100000000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_addr(c.text), c.want) << c.text;
}

TEST(NumParse, FloatingPoint) {
    // Out of range is not an error for this type: 1e400 becomes infinity and 1e-400 zero, so a
    // caller that needs a finite value has to check for it. The mantissa and a started exponent
    // each need a digit.
    const Case<double> cases[] = {
        {"0.001", 0.001}, {"1e-3", 0.001}, {"1E-3", 0.001}, {"1", 1.0},   {"1.", 1.0},     {".5", 0.5},
        {"+0.5", 0.5},    {"-0.1", -0.1},  {"1e400", std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},  {"inf", std::numeric_limits<double>::infinity()},
        {"-Infinity", -std::numeric_limits<double>::infinity()},
        {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt},
        {"0x1p3", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"nan(1)", std::nullopt},
        {"+-1", std::nullopt}, {"1.5.", std::nullopt}, {"infinit", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.want) << c.text;
    // Kept out of the table because NaN compares unequal even to itself.
    auto n = parse_f64("NaN");
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::isnan(*n));
}
