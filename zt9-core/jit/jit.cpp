#include "jit/jit.hpp"

namespace zt9::core {

std::unique_ptr<Jit> Jit::make(bool /*profile*/) { return nullptr; }

Jit::~Jit() = default;

}  // namespace zt9::core
