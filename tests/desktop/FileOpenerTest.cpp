// "Show in Files" and opening folders: ShowItems reaching a fake FileManager1 on the test
// session's bus (tests/testkit/test-session), the folder opened with `gio open` when no file
// manager answers, and the live spawn handing its target over as one argument.
#include "desktop/FileOpener.h"

#include "testkit/FakeBusService.h"
#include "testkit/Testkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace pelorin::desktop {
namespace {

constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.FileManager1 on the test's bus, recording what ShowItems got.
class FakeFileManager {
public:
    bool ok() const { return service_.ok(); }
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void onCall(GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &iter, &startup);
        std::vector<std::string> uris;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
        g_variant_iter_free(iter);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(uris));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    // Last: it stops (and its thread ends) before the calls it records go.
    testkit::FakeBusService service_{
        {.busName = FileOpener::busName,
         .objectPath = FileOpener::objectPath,
         .introspection = introspection,
         .onCall = [this](const std::string&, GVariant* parameters,
                          GDBusMethodInvocation* invocation) { onCall(parameters, invocation); },
         .onStop = {}}};
};

// The live bus with the program starts recorded; a call times out only when the bus hangs.
struct RecordedSpawns {
    std::vector<std::vector<std::string>> argv;
    FileOpener opener() {
        FileOpener::Backend backend = FileOpener::live(std::chrono::minutes(5));
        backend.spawn = [this](const std::vector<std::string>& a) {
            argv.push_back(a);
            return true;
        };
        return FileOpener(backend);
    }
};

TEST(FileOpenerTest, FileURIsAreAbsoluteAndPercentEncoded) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/tmp/a.png", "file:///tmp/a.png"},
        {"/tmp/beach 4000x3000 2.png", "file:///tmp/beach%204000x3000%202.png"},
        {"/tmp/x/../caf\xc3\xa9#1?.jpg", "file:///tmp/caf%C3%A9%231%3F.jpg"},
        {"/tmp/100%.tif", "file:///tmp/100%25.tif"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileOpener::fileURI(c.path), c.uri) << c.path;
}

TEST(FileOpenerTest, ShowInFilesReachesTheFileManagerOnTheBus) {
    if (!testkit::haveSessionBus()) GTEST_SKIP() << "needs a session bus (tests/testkit/test-session gives one)";
    FakeFileManager manager;
    ASSERT_TRUE(manager.ok());
    RecordedSpawns spawns;
    EXPECT_TRUE(spawns.opener().reveal("/tmp/exports/beach_4000x3000 2.png"));
    ASSERT_EQ(manager.calls().size(), 1u);
    EXPECT_EQ(manager.calls()[0], std::vector<std::string>{"file:///tmp/exports/beach_4000x3000%202.png"});
    EXPECT_TRUE(spawns.argv.empty()) << "the folder is not opened as well";
}

TEST(FileOpenerTest, WithoutAFileManagerTheFolderOpens) {
    // On the suite's bus nobody owns the name and nothing can be activated for it.
    RecordedSpawns spawns;
    EXPECT_TRUE(spawns.opener().reveal("/tmp/exports/beach.png"));
    ASSERT_EQ(spawns.argv.size(), 1u);
    EXPECT_EQ(spawns.argv[0], (std::vector<std::string>{"gio", "open", "--", "/tmp/exports"}));

    // No bus at all: the same, and nothing is started for the call.
    testkit::TempDir emptyRuntime;
    testkit::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testkit::ScopedEnv runtime("XDG_RUNTIME_DIR", emptyRuntime.path().string());
    RecordedSpawns busless;
    EXPECT_TRUE(busless.opener().reveal("/tmp/exports/beach.png"));
    EXPECT_EQ(busless.argv.size(), 1u);
}

TEST(FileOpenerTest, NeitherWorkingIsReported) {
    FileOpener opener(
        {[](const std::vector<std::string>&) { return false; }, [](const std::vector<std::string>&) { return false; }});
    EXPECT_FALSE(opener.reveal("/tmp/a.png"));
    EXPECT_FALSE(opener.open("https://example.invalid/"));
    EXPECT_FALSE(FileOpener(FileOpener::Backend{}).open("/tmp"));
}

// The live spawn runs a stand-in `gio` first on PATH: the target arrives as one argument, with
// its spaces, quotes and shell characters untouched, and nothing is run by a shell.
TEST(FileOpenerTest, TheLiveSpawnPassesAnArgumentVector) {
    testkit::TempDir bin;
    const auto record = bin.path() / "argv.txt";
    const auto marker = bin.path() / "pwned";
    {
        std::ofstream script(bin.path() / "gio");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".part'\n"
               << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin.path() / "gio", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    setenv("PATH", (bin.path().string() + ":" + savedPath).c_str(), 1);
    const std::string hostile = "/tmp/it's a \"folder\"; touch " + marker.string() + " $(id)";
    const bool started = FileOpener::shared().open(hostile);
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started);
    // The stand-in writes its record whole; only a hung one takes minutes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "open\n--\n" + hostile + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
} // namespace pelorin::desktop
