// The editor's file dialogs and file jobs: each runs away from the GUI and
// machine threads and answers through a reply slot the editor polls.
#pragma once

#include "engine.hpp"
#include "params.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::plugin::editor {

enum class FileKind { Load, Export };

// A slot written once by its worker and polled by the editor.
template <typename T>
struct Slot {
    std::mutex mutex;
    std::optional<T> answer;
    void put(T v) {
        std::lock_guard lock(mutex);
        answer = std::move(v);
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex);
        auto v = std::move(answer);
        answer.reset();
        return v;
    }
};

// A dialog's answer: the chosen path, or none when cancelled.
using DialogSlot = Slot<std::optional<std::string>>;
struct JobAnswer {
    bool ok = false;
    std::string text;
};
using JobSlot = Slot<JobAnswer>;

// The suggested file name: the first 100 characters of the firmware's name,
// every character but letters, digits, blanks, '-' and '_' made '_'; "ZT-9" for none.
std::string default_name(const std::string& firmware_name);

// The one filter a file dialog of the kind offers: its label and glob patterns.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
    // The patterns one after another with `sep` between them.
    std::string joined(std::string_view sep) const;
};
FileFilter filter_for(FileKind kind);

// How the editor asks for a file: starts a dialog for the kind with the
// suggested name and returns at once; the dialog answers in the slot.
using Picker = std::function<void(FileKind, std::string, std::shared_ptr<DialogSlot>)>;
// The desktop's file chooser on a thread of its own: the xdg-desktop-portal over D-Bus, else
// zenity, else kdialog as a child process. On Windows the common file dialog on a new thread,
// owned by the window in front at the click.
void desktop_picker(FileKind kind, std::string name, std::shared_ptr<DialogSlot> slot);

// The window that owns the dialogs this thread opens, as the desktop portal names one ("x11:"
// and the window id in hex; empty: none). The editor's window shell sets it on its own thread.
void set_dialog_parent(std::string handle);

// The file job: loads a package or save into the machine, or exports the live
// flash as a save. Starts its own thread and returns at once.
std::shared_ptr<JobSlot> file_job(FileKind kind, std::string path, std::shared_ptr<Zt9Params> params,
                                  engine::Link link);

}  // namespace zt9::plugin::editor
