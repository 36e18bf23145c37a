#include "zt9/testkit/examples.hpp"

namespace zt9::testkit {
namespace {
constexpr Example EXAMPLES[] = {
#include "examples.inc"
};
}  // namespace

std::span<const Example> examples() { return EXAMPLES; }

}  // namespace zt9::testkit
