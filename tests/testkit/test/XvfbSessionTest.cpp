#include "testkit/Process.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelorin::testkit {
namespace {

using namespace std::chrono_literals;

// The command runs on a display of its own, reads what the caller feeds it (the isolation
// check's desktop lives until its input ends) and ends the session with its status.
TEST(XvfbSession, TheCommandHasItsDisplayTheCallersInputAndTheLastWord) {
    if (::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
    const std::string session = (sourceDir() / "tests/testkit/xvfb-session").string();
    const auto ran = runProcess({session, "320x240", "sh", "-c", R"(echo "display $DISPLAY"; cat; exit 3)"}, 10min,
                                {.input = "fed\n"});
    ASSERT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.status, 3) << ran.errors;
    EXPECT_EQ(ran.output.rfind("display :", 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find("\nfed\n"), std::string::npos) << ran.output;
}

} // namespace
} // namespace pelorin::testkit
