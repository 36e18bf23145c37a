// The CLAP gui extension: the editor embedded in the host's window.
#include "gui.hpp"

#include "lib.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace zt9::plugin::gui {

namespace {

Zt9& self(const clap_plugin_t* p) { return *static_cast<Zt9*>(p->plugin_data); }

// Limits in the editor's own units, before the host's scale is applied.
constexpr uint32_t MIN_W = 480, MIN_H = 330, MAX_DIM = 8192;

// Compares the text, since the host's string need not be the same pointer. Floating windows are
// refused.
bool supported(const char* api, bool floating) { return api && !floating && std::string_view(api) == window_api(); }

bool is_api_supported(const clap_plugin_t*, const char* api, bool floating) { return supported(api, floating); }
bool get_preferred_api(const clap_plugin_t*, const char** api, bool* floating) {
    if (api) *api = window_api();
    if (floating) *floating = false;
    return true;
}
// Fails while a shell is already open or when start gives no link. The shell gets its parent
// window later, through set_parent.
bool create(const clap_plugin_t* p, const char* api, bool floating) {
    Zt9& z = self(p);
    if (!supported(api, floating) || z.shell) return false;
    auto link = z.start();
    if (!link) return false;
    // The editor outlives destroy, so a reopened window shows the same one and these callbacks are
    // set only once.
    if (!z.editor) {
        z.editor = std::make_shared<editor::Editor>(z.params, *link);
        // The editor lives no longer than the plugin object.
        z.editor->host_params = [zp = &z](const editor::ParamEdit& e) { zp->editor_param(e); };
        z.editor->fields_changed = [zp = &z] { zp->fields_changed(); };
    }
    EditorState s;
    {
        // Copies the size so the lock is not held while the shell is made.
        std::lock_guard lock(z.params->editor_state.mutex);
        s = z.params->editor_state.value;
    }
    z.shell = make_shell(z.editor, s.width, s.height);
    return z.shell != nullptr;
}
void destroy(const clap_plugin_t* p) { self(p).shell.reset(); }
// The persisted size is the editor's own; a scaling shell's window (and so
// every size the host sees) is that times the host's scale.
double scale_of(const Zt9& z) { return z.shell ? z.shell->scale() : 1.0; }
// At scale 1.5 an editor width of 480 is a window width of 720, and to_editor turns 720 back into
// 480.
uint32_t to_window(uint32_t v, double scale) { return uint32_t(std::lround(double(v) * scale)); }
uint32_t to_editor(uint32_t v, double scale) { return uint32_t(std::lround(double(v) / scale)); }

// Needs an open shell, because the scale is kept there and is lost with it.
bool set_scale(const clap_plugin_t* p, double scale) {
    Zt9& z = self(p);
    return z.shell && z.shell->set_scale(scale);
}
bool get_size(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
    Zt9& z = self(p);
    double scale = scale_of(z);
    std::lock_guard lock(z.params->editor_state.mutex);
    if (w) *w = to_window(z.params->editor_state.value.width, scale);
    if (h) *h = to_window(z.params->editor_state.value.height, scale);
    return true;
}
bool can_resize(const clap_plugin_t*) { return true; }
// Both directions resize freely; with the aspect ratio flag false, the two ratio numbers have no
// effect.
bool get_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
    if (!hints) return false;
    *hints = clap_gui_resize_hints_t{true, true, false, 0, 0};
    return true;
}
// Clamps in editor units and answers in window units. At scale 2 a request for 700 x 1000 is 350 x
// 500, is raised to 480 x 500 and returns as 960 x 1000.
bool adjust_size(const clap_plugin_t* p, uint32_t* w, uint32_t* h) {
    if (!w || !h) return false;
    double scale = scale_of(self(p));
    *w = to_window(std::clamp(to_editor(*w, scale), MIN_W, MAX_DIM), scale);
    *h = to_window(std::clamp(to_editor(*h, scale), MIN_H, MAX_DIM), scale);
    return true;
}
// Refuses a size out of range instead of clamping it. A good size is stored even without a shell,
// and the next create uses it.
bool set_size(const clap_plugin_t* p, uint32_t window_w, uint32_t window_h) {
    Zt9& z = self(p);
    double scale = scale_of(z);
    uint32_t w = to_editor(window_w, scale), h = to_editor(window_h, scale);
    if (w < MIN_W || h < MIN_H || w > MAX_DIM || h > MAX_DIM) return false;
    {
        std::lock_guard lock(z.params->editor_state.mutex);
        z.params->editor_state.value = EditorState{w, h};
    }
    return z.shell ? z.shell->set_size(w, h) : true;
}
// The window handle may only be read once the API name matches, since it sits in a union.
bool set_parent(const clap_plugin_t* p, const clap_window_t* window) {
    Zt9& z = self(p);
    if (!z.shell || !window || !window->api || std::string_view(window->api) != window_api()) return false;
    return z.shell->set_parent(window);
}
bool set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }
void suggest_title(const clap_plugin_t*, const char*) {}
bool show(const clap_plugin_t* p) { return self(p).shell && self(p).shell->show(); }
bool hide(const clap_plugin_t* p) { return self(p).shell && self(p).shell->hide(); }

// Filled by position, so the order must follow the fields of clap_plugin_gui_t.
const clap_plugin_gui_t GUI = {is_api_supported, get_preferred_api, create, destroy, set_scale, get_size,
                               can_resize, get_resize_hints, adjust_size, set_size, set_parent, set_transient,
                               suggest_title, show, hide};

}  // namespace

const clap_plugin_gui_t& extension() { return GUI; }

}  // namespace zt9::plugin::gui
