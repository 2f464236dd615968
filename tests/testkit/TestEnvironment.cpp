// Every test binary links the test kit: this sets the environment tests rely on, whether they are
// started by ctest or by hand.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A test runs in a session of its own (tests/testkit/test-session, through which ctest starts
// every test): started any other way, the binary starts itself again through it, so that no test
// reaches the caller's bus, home or desktop. PELORIN_TEST_SESSION set by hand (to 0) keeps the
// caller's session, for a test that is meant to reach it.
void enterTestSession() {
    if (std::getenv("PELORIN_TEST_SESSION")) return;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    std::vector<std::string> args{PELORIN_TEST_SOURCE_DIR "/tests/testkit/test-session", self};
    std::size_t at = line.find('\0');
    while (at != std::string::npos && at + 1 < line.size()) {
        const std::size_t end = line.find('\0', at + 1);
        args.push_back(line.substr(at + 1, end - at - 1));
        at = end;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    std::_Exit(127);
}

struct TestEnvironment {
    TestEnvironment() {
        enterTestSession();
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
