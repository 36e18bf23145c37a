// The Windows shell: not built yet. The plugin answers that it can open no editor window there,
// and the host runs it without one.
#include "gui.hpp"

namespace zt9::plugin::gui {

std::unique_ptr<Shell> make_shell(std::shared_ptr<editor::Editor>, uint32_t, uint32_t) { return nullptr; }

const char* window_api() { return CLAP_WINDOW_API_WIN32; }

}  // namespace zt9::plugin::gui
