#include <gtest/gtest.h>
// The chip library links on its own.
TEST(Soc, Links) { SUCCEED(); }
