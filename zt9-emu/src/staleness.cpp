// The build staleness check: asks git which revision the checkout is at now.
#include "staleness.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace zt9::emu::buildinfo {

std::string version_line(std::string_view program, std::string_view revision, std::string_view date) {
    return fmt::format("{} 0.6.0 ({}, {})", program, revision, date);
}

namespace {

struct Captured {
    int status;
    std::string out;
};

// Runs `argv` (found on the search path) with standard input and standard error on /dev/null,
// capturing its standard output; none when it cannot be started.
std::optional<Captured> run_capture(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    // These pointers lead into the strings of `argv`, which is held by value here, so they stay
    // good through the spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its own write end, or the read loop below would never see the end of
    // the output and would hang after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    Captured c{0, {}};
    char buf[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would block on
    // writing while waitpid blocked on the child.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            c.out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fds[0]);
    int st;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    // A child ended by a signal gives -1, so a caller that tests for 0 takes it as failed.
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

}  // namespace

std::optional<std::string> stale_check(std::string_view built, const std::string& source_dir) {
    while (built.ends_with("-dirty")) built.remove_suffix(6);
    // A build without version information cannot tell.
    if (built == "unknown") return std::nullopt;
    // The texts are compared whole below, so `built` must be abbreviated the same way; a longer
    // form of the same commit would count as another revision.
    auto r = run_capture({"git", "-C", source_dir, "rev-parse", "--short=9", "HEAD"});
    if (!r) return std::nullopt;
    // git ends its answer with a line feed, which would spoil the comparison. The result is copied
    // because trim only gives a view into the temporary.
    std::string current(trim(utf8_lossy(r->out)));
    if (r->status != 0) return std::nullopt;
    if (current == built) return std::nullopt;
    return fmt::format("this binary is from {}, the checkout is at {} now: rebuild it before suspecting the firmware",
                       built, current);
}

}  // namespace zt9::emu::buildinfo
