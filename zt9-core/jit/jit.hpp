// The core's code translator.
//
// Translation is not built yet: `Jit::make` answers no translator, so every
// core runs on its interpreter tiers. A `Cpu` holds its translator as an
// owned pointer that stays null until a translator exists.
#pragma once

#include <memory>

namespace zt9::core {

class Jit {
public:
    // The translator for one core; `profile` turns on its per-block statistics.
    // Null while no translator is available.
    static std::unique_ptr<Jit> make(bool profile);

    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;
    ~Jit();

private:
    Jit() = default;
};

}  // namespace zt9::core
