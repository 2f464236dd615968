// The whole road from the Files menu: the extension in a stand-in for Files, the desktop's handler
// for pelorin:// (Pelorin's own desktop entry), and the built pelorin doing the work, in a
// temporary desktop home with a session bus of its own and no display.
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "filesmenu/FilesMenuStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/DesktopHome.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pelorin;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(FilesMenuEndToEnd, EnlargeOnAFolderWritesBothPhotosWithTheirReceipts) {
    testkit::DesktopHome desktop;
    e2e::AgentClient client; // onboarded, no display
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    settings->set("saveReceiptsBesideExports", true);
    const fs::path in = desktop.home.root() / "in", out = desktop.home.root() / "Out";
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    store.setFolderDestination(out, filesmenu::FilesMenuIdentity::enlarge());
    testkit::writePng(in / "a.png", {.width = 10, .height = 10});
    testkit::writeJpeg(in / "b.jpg", {.width = 12, .height = 10});
    desktop.switchFilesMenuOn();
    desktop.registerPelorin(PELORIN_BINARY);

    // The host waits for the pelorin the desktop started; pelorin quits once the job is done.
    const auto chosen = desktop.run({"dbus-run-session", "--", PELORIN_EXTENSION_HOST, "choose", "--wait", "Enlarge 2×",
                                     in.string()},
                                    400);

    EXPECT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_EQ(names(out), (std::vector<std::string>{"a_20x20.png", "a_20x20.png.pelorinreceipt", "b_24x20.jpg",
                                                    "b_24x20.jpg.pelorinreceipt"}))
        << chosen.output;
    EXPECT_EQ(names(in), (std::vector<std::string>{"a.png", "b.jpg"}));
}
