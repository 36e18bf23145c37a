// The remote page in Debian's chromium, headless, driven by puppeteer-core (installed by the
// set-up into tests/browser): the LCD shows, a clicked key and a computer key reach the firmware,
// the status text updates. The screenshot stays in the test's folder for a look.
#include "remote_rig.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zt9::live::test {
namespace {

TEST(RemotePage, ChromiumShowsTheLcdAndPlaysClickedAndTypedKeys) {
    const std::string dir = std::string(ZT9_LIVE_TEST_DIR) + "/browser";
    ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/puppeteer-core"))
        << "puppeteer-core is not installed: run scripts/setup.sh";
    LiveServer s(key_draw_image());
    ASSERT_NE(s.port, 0) << s.err();
    const std::string shot = s.dir / "page.png";
    Ran r = run_live_command({"node", dir + "/page_test.mjs", std::to_string(s.port), shot}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(shot));
    if (const char* keep = std::getenv("ZT9_PAGE_SHOT")) std::filesystem::copy_file(shot, keep,
        std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace zt9::live::test
