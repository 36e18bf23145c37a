// How zt9-live reports: the run's own output lines (`say`), byte lists as text, and the switch
// that sends the reports to standard error while standard output carries recorded frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zt9::live {

// Set once by a `--record -` run before anything else is reported; never cleared.
extern std::atomic<bool> REPORTS_TO_STDERR;

// The line and a line feed on standard output, or on standard error while REPORTS_TO_STDERR is
// set. A failed write is ignored.
void say(std::string_view line);

// A progress line ("audio: ...", "MIDI in: ...", "USB: ...") and a line feed on standard error,
// written at once.
void progress(std::string_view line);

// Each byte as two lower-case hexadecimal digits, separated by single blanks.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace zt9::live
