// Stop on a recipe run from Files, as the user presses it: the built pelorin on a display of its
// own (run under xvfb-session), started by the run's pelorin:// URL as the Files menu starts it,
// its progress window driven with xdotool; pictures go to PELORIN_SCREENSHOT_DIR.
#include "AgentClient.h"

#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A signature of the window's pixels as the X server shows them now (empty when it cannot be
// taken).
std::string pixels(const std::string& window) {
    testkit::TempDir scratch;
    const fs::path file = scratch / "window.png";
    if (testkit::runProcess({"import", "-window", window, "png:" + file.string()}, std::chrono::minutes(1)).status != 0)
        return {};
    const auto signature = testkit::runProcess({"identify", "-format", "%#", file.string()}, std::chrono::minutes(1));
    return signature.status == 0 ? signature.output : std::string();
}

// The window's pixels once they hold still: the same twice in a row.
std::string settledPixels(const std::string& window) {
    std::string before = pixels(window);
    for (const auto until = Clock::now() + std::chrono::minutes(1); Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string now = pixels(window);
        if (!now.empty() && now == before) return now;
        before = now;
    }
    return before;
}

// Waits until the window shows something else than `before`; false when it never does.
bool awaitRepainted(const std::string& window, const std::string& before) {
    for (const auto until = Clock::now() + std::chrono::minutes(2); Clock::now() < until;) {
        const std::string now = pixels(window);
        if (!now.empty() && now != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

// "Two sizes", a recipe with two outputs into one folder still to be made ("RStop/a/b"), run from
// Files on a folder of four photos, held as its first photo is read. Escape on the progress window,
// which says "Output 1 of 2", stops the run: the second output never starts, nothing is written,
// the run's notice and receipt count the eight unprocessed items as skipped, and no folder of the
// run is left. The program ends by itself, as a Files run does.
TEST(FilesRunStop, EscapeOnTheFirstOutputsProgressStopsTheWholeRun) {
    testkit::TempHome home;
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    settings->set("firstLaunchDone", true);
    const fs::path in = home.root() / "in";
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        testkit::writePng(in / name, {.width = 64, .height = 48});
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    recipes::RecipeOutputDraft large = twice;
    large.namingTemplate = "{source}_large";
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save({"R1", "Two sizes", {twice, large}, ""});
    const auto identity = filesmenu::FilesMenuIdentity::recipe("R1");
    store.acknowledge(identity);
    fs::create_directories(home.root() / "kept");
    store.setFolderDestination(home.root() / "kept" / "RStop" / "a" / "b", identity);

    testkit::HoldPoints hold({"decode#1"});
    auto program = AgentClient::spawn({AgentClient::binary(), "pelorin://recipe?id=R1&path=" + in.string()});
    ASSERT_TRUE(program.started());
    const auto progress = testkit::xwindows::awaitShownBy(program, "Enlarging (2×)");
    ASSERT_TRUE(progress) << "no progress window; shown:\n" << testkit::xwindows::describeShown();
    ASSERT_TRUE(hold.awaitReached("decode#1"));
    EXPECT_TRUE(testkit::awaitXWindowShown(*progress, "e2e/files-run-stop-output-1"));
    ASSERT_TRUE(testkit::xwindows::focus(*progress));
    const std::string running = settledPixels(*progress);
    testkit::xwindows::keys({"Escape"});
    // The window says it stops before the photo held is let go, so Stop is in before its next step.
    EXPECT_TRUE(awaitRepainted(*progress, running)) << "Escape changed nothing on the progress";
    testkit::captureXWindow(*progress, "e2e/files-run-stop-stopping");
    hold.release();

    const auto finished = AgentClient::wait(program, 600);
    EXPECT_EQ(finished.error.find("timed out"), std::string::npos) << "the program did not end; shown:\n"
                                                                   << testkit::xwindows::describeShown();
    EXPECT_EQ(finished.status, 0) << finished.error;
    EXPECT_FALSE(fs::exists(home.root() / "kept" / "RStop"));
    EXPECT_TRUE(fs::is_directory(home.root() / "kept"));
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].summary(), (filesmenu::FilesRunSummary{"Two sizes", 0, 8, 0, 0, false}));
}
