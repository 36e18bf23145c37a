#include "zt9/core/forms.hpp"

namespace zt9::core {

std::span<const FormDef> alu_forms() { return {}; }

}  // namespace zt9::core
