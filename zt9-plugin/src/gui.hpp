// The editor's window shell and the CLAP gui extension that opens it inside
// the host's window. The shell runs its own thread with its own display
// connection: it collects the pointer, runs the editor's frame step about 60
// times a second and presents the drawn frame. The host's threads never wait
// on it beyond opening and closing.
#pragma once

#include "clap.hpp"
#include "editor.hpp"

#include <memory>

namespace zt9::plugin {

class Zt9;

namespace gui {

// One open editor window: a child of the host's window.
class Shell {
public:
    virtual ~Shell() = default;
    virtual bool set_parent(const clap_window_t* parent) = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool set_size(uint32_t width, uint32_t height) = 0;
    // The host's scale for a shell whose window sizes are physical pixels
    // (Win32): the editor keeps its own size and the window is that times the
    // scale. Shells that do not scale refuse it and stay at 1.
    virtual bool set_scale(double) { return false; }
    virtual double scale() const { return 1.0; }
};

// The platform's shell for the editor at the given size; none when the
// platform cannot open one.
std::unique_ptr<Shell> make_shell(std::shared_ptr<editor::Editor> editor, uint32_t width, uint32_t height);

// The window API the platform's shell embeds into.
const char* window_api();

// The extension record handed to the host.
const clap_plugin_gui_t& extension();

}  // namespace gui
}  // namespace zt9::plugin
