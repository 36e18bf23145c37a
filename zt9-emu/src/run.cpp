#include "run.hpp"

namespace zt9::emu {

// The machine the run needs is not part of this build yet: say so instead of pretending to run.
int run(const Args& /*args*/, std::ostream& /*out*/, std::ostream& err) {
    err << "error: this zt9-emu cannot run images yet: the machine is not built into it (the tools work)\n";
    return 1;
}

}  // namespace zt9::emu
