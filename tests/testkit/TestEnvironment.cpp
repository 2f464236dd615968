// Every test binary links the test kit: this sets the environment tests rely on, whether they are
// started by ctest or by hand.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        ::setenv("PELORIN_TESTING", "1", 1);
        ::setenv("PELORIN_SOURCE_DIR", PELORIN_TEST_SOURCE_DIR, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt's plain theme, whatever the desktop or the machine offers (a GNOME session's theme,
        // the desktop portal's file chooser): windows and choosers are the same everywhere. A test
        // of the desktop's chooser sets its own; a run under a named desktop theme asks for it
        // with PELORIN_TEST_PLATFORMTHEME.
        const char* theme = std::getenv("PELORIN_TEST_PLATFORMTHEME");
        ::setenv("QT_QPA_PLATFORMTHEME", theme && *theme ? theme : "generic", 1);
    }
} gTestEnvironment;
} // namespace
