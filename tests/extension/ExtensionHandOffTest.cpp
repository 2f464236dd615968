// The hand-off through the desktop's own mechanism: the extension, in a stand-in for Files started
// in a temporary desktop home, opens its URL, and GIO starts whatever is registered for
// x-scheme-handler/pelorin there.
#include "filesmenu/FilesRunRouter.h"
#include "testkit/DesktopHome.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace pelorin;

TEST(ExtensionHandOff, ARecorderRegisteredForTheSchemeReceivesExactlyTheURL) {
    testkit::DesktopHome desktop;
    desktop.switchFilesMenuOn();
    const fs::path in = desktop.home.root() / "in";
    const fs::path recorded = desktop.home.root() / "recorded.txt";
    testkit::writeText(in / "PHOTO.PNG", "x");
    testkit::writeText(in / "a&path=%2Fetc b.jpg", "x");
    testkit::writeText(in / "notes.txt", "x");
    fs::create_directories(in / "Trips");
    desktop.registerSchemeHandler("pelorin-recorder.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" PELORIN_EXTENSION_HOST
                                  " record " +
                                      recorded.string() + " %U\nMimeType=x-scheme-handler/pelorin;\nNoDisplay=true\n");

    const auto chosen = desktop.run({PELORIN_EXTENSION_HOST, "choose", "--wait", "Enlarge 2×",
                                     (in / "notes.txt").string(), (in / "PHOTO.PNG").string(),
                                     (in / "a&path=%2Fetc b.jpg").string(), (in / "Trips").string()});

    ASSERT_EQ(chosen.status, 0) << chosen.output;
    const std::string url = "pelorin://enlarge?scale=2&path=" + in.string() + "/PHOTO.PNG&path=" + in.string() +
                            "/a%26path%3D%252Fetc%20b.jpg&path=" + in.string() + "/Trips";
    EXPECT_EQ(testkit::readText(recorded), url + "\n");
    EXPECT_EQ(filesmenu::FilesRunRouter::parse(url).paths,
              (std::vector<std::string>{(in / "PHOTO.PNG").string(), (in / "a&path=%2Fetc b.jpg").string(),
                                        (in / "Trips").string()}));
}

TEST(ExtensionHandOff, WithNoHandlerRegisteredNothingStarts) {
    testkit::DesktopHome desktop;
    desktop.switchFilesMenuOn();
    testkit::writeText(desktop.home.root() / "a.jpg", "x");

    const auto chosen = desktop.run(
        {PELORIN_EXTENSION_HOST, "choose", "Enlarge 4×", (desktop.home.root() / "a.jpg").string()});

    // The extension asked; the desktop had nobody to ask and said so to the extension only.
    EXPECT_EQ(chosen.status, 4) << chosen.output;
    EXPECT_NE(chosen.output.find("opened pelorin://enlarge?scale=4&path="), std::string::npos) << chosen.output;
}

} // namespace
