// The live runner's instrument: the chip's machine with the runner's own run state (debugging
// switches from the environment, the flag audit, the idle-skip log, and the fields the emulation
// thread and the remote server keep). Built once from the command line, then owned by one thread.
#pragma once

#include "opts.hpp"

#include "zt9/soc/machine.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zt9::live {

class FlagAudit;

// Why a machine could not be built: a file that cannot be read (the system's message), or a
// file whose content is refused (`invalid_data`).
struct LoadError {
    bool invalid_data = false;
    std::string message;
    friend bool operator==(const LoadError&, const LoadError&) = default;
};

inline constexpr uint32_t WATCH_PC = 0x0201AD60;  // the firmware's LED-put routine
inline constexpr uint32_t WATCH_LINES = 60;
inline constexpr uint64_t FLASH_BYTES = 1048576;

class Machine {
public:
    // Boots the package or the raw image that `opts` chose, loads the flash file, plugs USB and
    // reads the run switches of the environment.
    static std::expected<Machine, LoadError> create(const Opts& opts);

    Machine(Machine&&) noexcept;
    Machine& operator=(Machine&&) noexcept;
    ~Machine();

    // One slice of `budget` units (cpu0 instructions; cycles while cpu0 is stopped): nothing
    // while the firmware runs, else why it stopped.
    std::optional<std::string> run(uint32_t budget);

    // Emulated time.
    uint64_t now() const { return machine.soc.periph.now; }
    uint64_t clock() const { return machine.soc.periph.clock ? machine.soc.periph.clock : 1; }
    // Whole emulated milliseconds.
    uint64_t ms() const;
    bool kpx() const { return machine.soc.kpx; }

    soc::machine::Machine machine;
    bool watch_on = false;
    uint32_t watch_pc = WATCH_PC;
    uint64_t watch_from_ms = 0;
    uint32_t watch_lines = 0;
    std::unique_ptr<FlagAudit> flag_audit;
    std::optional<std::unordered_map<uint32_t, uint64_t>> skip_log;
    uint64_t audio_frames = 0;
    uint16_t audio_peak = 0;
    std::array<uint64_t, 64> release_at{};
    uint64_t next_release = ~uint64_t{0};
    bool use_blocks = true;
    // The trial of cpu1 that lets cpu0 skip its idle loops beyond a chunk: after one that found
    // cpu1 busy no trial before `next`; `backoff` doubles with each such trial (0 after a quiet one).
    struct QuietProbe {
        uint64_t backoff = 0;
        uint64_t next = 0;
        uint64_t trials = 0;
        uint64_t quiet = 0;
    } quiet_probe;
    // The LED levels drawn in a benchmark's film, kept between its frames.
    std::array<float, 41> shown_leds{};

private:
    explicit Machine(soc::machine::Machine m);
    std::optional<std::string> run_steps(uint32_t budget);
    std::optional<std::string> run_blocks(uint32_t budget);
    // Both cores in step, chunk by chunk, from `done` units on until the budget is used, the
    // chip is reset or cpu1 stops for good; false when the machine halted.
    bool run_chunks(uint32_t budget, uint64_t& done, uint64_t generation);
    bool may_probe(uint64_t now);
    bool take_cpu1();
};

// The message of a machine that could not be built (`main` prints it, with the usage when the
// command line was empty).
std::string load_error(const Opts& opts, const LoadError& error);

// The run switches: a variable is present when it exists at all, set when its value is valid
// UTF-8 text (an empty value counts).
bool env_present(const char* name);
std::optional<std::string> env_text(const char* name);

}  // namespace zt9::live
