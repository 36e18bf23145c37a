// The version line and the check that the checkout has moved on since the build.
#include <gtest/gtest.h>

#include "buildinfo.hpp"
#include "tmpdir.hpp"

#include <cstdlib>

using namespace zt9::emu;
using zt9::emu::test::TmpDir;

namespace {

bool have_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

// A checkout with one commit; its short revision.
struct Repo {
    TmpDir dir;
    std::string git(const std::string& args) const {
        std::string cmd = "git -C '" + dir.path.string() + "' -c user.name=t -c user.email=t@t " + args + " 2>/dev/null";
        std::FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    std::string commit() const {
        git("commit -q --allow-empty -m x");
        return git("rev-parse --short=9 HEAD");
    }
    Repo() { git("init -q"); }
};

}  // namespace

TEST(BuildInfo, VersionLine) {
    EXPECT_EQ(buildinfo::version(), "zt9-emu 0.6.0 (" + std::string(buildinfo::REVISION) + ", " +
                                        std::string(buildinfo::DATE) + ")");
    std::string_view rev = buildinfo::REVISION;
    if (rev.ends_with("-dirty")) rev.remove_suffix(6);
    EXPECT_TRUE(rev == "unknown" || (rev.size() == 9 && rev.find_first_not_of("0123456789abcdef") == std::string_view::npos))
        << buildinfo::REVISION;
}

TEST(BuildInfo, StaleOnlyWhenTheCheckoutMovedOn) {
    if (!have_git()) GTEST_SKIP() << "no git";
    Repo repo;
    std::string src = repo.dir.path.string();
    std::string built = repo.commit();
    ASSERT_EQ(built.size(), 9u);
    EXPECT_EQ(buildinfo::stale_check(built, src), std::nullopt);
    // A build without version information never warns.
    EXPECT_EQ(buildinfo::stale_check("unknown", src), std::nullopt);
    // Uncommitted changes at the same revision are not a newer checkout.
    EXPECT_EQ(buildinfo::stale_check(built + "-dirty", src), std::nullopt);
    std::string now = repo.commit();
    EXPECT_EQ(buildinfo::stale_check(built + "-dirty", src),
              "this binary is from " + built + ", the checkout is at " + now +
                  " now: rebuild it before suspecting the firmware");
}

TEST(BuildInfo, SilentWhenTheAnswerCannotBeHad) {
    TmpDir not_a_checkout;
    EXPECT_EQ(buildinfo::stale_check("123456789", not_a_checkout.path.string()), std::nullopt);
    EXPECT_EQ(buildinfo::stale_check("123456789", "/nonexistent/folder"), std::nullopt);
    const char* path = std::getenv("PATH");
    std::string saved = path ? path : "";
    setenv("PATH", "/nonexistent", 1);
    auto r = buildinfo::stale_check("123456789", std::string(buildinfo::SOURCE_DIR));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r, std::nullopt);
}
