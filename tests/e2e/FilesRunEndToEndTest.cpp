// The built pelorin as the Files menu starts it: one pelorin:// URL on the command line, a
// temporary home, no display, and the test kit's notification server on the session bus of the
// test (each case runs in a session of its own, tests/testkit/test-session).
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/MixedFolder.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/mount.h>

using namespace pelorin;
using pelorin::e2e::AgentClient;
using Server = testkit::NotificationTestServer;
namespace fs = std::filesystem;

namespace {

// A request as the Files menu writes it: scale or id first, then one percent-encoded path each.
std::string request(const std::string& head, const std::vector<fs::path>& paths) {
    std::string url = "pelorin://" + head;
    for (const auto& p : paths) {
        url += "&path=";
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') url += static_cast<char>(c);
            else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                url += escaped;
            }
        }
    }
    return url;
}

// The notices a server was sent, one line each, for a failure that says what came.
std::string notices(const std::vector<Server::Call>& calls) {
    std::string out;
    for (const auto& c : calls) out += c.appName + ": " + c.summary + " / " + c.body + "\n";
    return out;
}

// A temporary home whose Files menu commands use Exact, keeping each photo's format.
struct Home : e2e::FilesMenuHome {
    fs::path in = home.root() / "in";

    Home() : FilesMenuHome({2, 4, 8}) {}

    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST(FilesRunEndToEnd, EnlargeTwoPhotosBesideTheirSourcesAndSayWhatHappened) {
    // A desktop slow to answer the first question: the notice is still on its way when the job
    // ends the program.
    Server server({.capabilitiesDelay = std::chrono::milliseconds(700)});
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 40, .height = 30});
    testkit::writeJpeg(h.in / "b.jpg", {.width = 20, .height = 20});
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());

    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in / "a.png", h.in / "b.jpg"})});

    // The program ends by itself once the job is done, and the notice went out before it did.
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(Home::names(h.in), (std::vector<std::string>{"a.png", "a_80x60.png", "a_80x60.png.pelorinreceipt",
                                                           "b.jpg", "b_40x40.jpg", "b_40x40.jpg.pelorinreceipt"}));
    const auto receipts = h.runReceipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].summary(), (filesmenu::FilesRunSummary{"Enlarge 2×", 2, 0, 0, 0, false}));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Enlarge 2×");
    EXPECT_EQ(calls[0].body, "2 files exported.");
    EXPECT_EQ(calls[0].actions,
              (std::vector<std::string>{"default", "", "com.pelorin.finderRun.viewReceipt", "View Receipt"}));
}

// The Files menu's URL naming a photo deleted after the menu showed it, and a link to nothing:
// without a display the program asks nothing and refuses nothing. The link fails, and so does the
// gone photo, each with the sentence every road gives it; the other photo is enlarged, and the
// program ends as the client would, partial. The export queue is not blamed.
TEST(FilesRunEndToEnd, APhotoGoneBeforeTheRequestFailsAloneAndTheOtherIsEnlarged) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    fs::create_symlink(h.in / "moved.png", h.in / "nothing.png");
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());

    const auto run = AgentClient::run(
        {request("enlarge?scale=2", {h.in / "a.png", h.in / "gone.png", h.in / "nothing.png"})});

    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_EQ(run.error.find("export queue"), std::string::npos) << run.error;
    EXPECT_TRUE(fs::exists(h.in / "a_20x20.png"));
    const auto receipts = h.runReceipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].summary(),
              (filesmenu::FilesRunSummary{
                  "Enlarge 2×",
                  1,
                  0,
                  2,
                  0,
                  false,
                  {"gone.png: “gone.png” is no longer there: it was moved, renamed or deleted after it was chosen.",
                   "nothing.png: “nothing.png” is a link to something that is not there, so it was not read."}}));
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].body, "1 exported · 2 failed. See receipt.");
}

TEST(FilesRunEndToEnd, AFolderRunWritesIntoItsStoredDestinationOnly) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    testkit::writePng(h.in / "c.png", {.width = 12, .height = 10});
    testkit::writeText(h.in / "notes.txt", "not a photo");
    testkit::writeJpeg(h.in / "cut.jpg", {.width = 64, .height = 48});
    testkit::cutJpegShort(h.in / "cut.jpg");
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    h.store.setFolderDestination(h.home.root() / "Out", filesmenu::FilesMenuIdentity::enlarge());

    const auto run = AgentClient::run({request("enlarge?scale=4", {h.in})});

    // Two enlarged, one failed: the program ends as the client would, partial.
    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_EQ(Home::names(h.in), (std::vector<std::string>{"a.png", "c.png", "cut.jpg", "notes.txt"}));
    EXPECT_EQ(Home::names(h.home.root() / "Out"),
              (std::vector<std::string>{"a_40x40.png", "a_40x40.png.pelorinreceipt", "c_48x40.png",
                                        "c_48x40.png.pelorinreceipt"}));
    // The photo cut short is the pipeline's to refuse: it counts as failed. The notes, no photo's
    // name and no image, are passed over without a word, as a request over the bus passes them.
    ASSERT_EQ(h.runReceipts().size(), 1u);
    auto summary = h.runReceipts()[0].summary();
    // The receipt says why the failed one failed.
    ASSERT_EQ(summary.reasons.size(), 1u);
    EXPECT_EQ(summary.reasons[0], "cut.jpg: “cut.jpg” couldn’t be read as an image.");
    summary.reasons.clear();
    EXPECT_EQ(summary, (filesmenu::FilesRunSummary{"Enlarge 4×", 2, 0, 1, 0, false}));
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].body, "2 exported · 1 failed. See receipt.");
}

// A run whose every photo fails ends its program with 3, as the client does for a failed job.
TEST(FilesRunEndToEnd, ARunWhosePhotosAllFailEndsWithTheFailedStatus) {
    Server server;
    Home h;
    // Photos cut short: their headers read, their pixels do not.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        testkit::writeJpeg(h.in / name, {.width = 64, .height = 48});
        testkit::cutJpegShort(h.in / name);
    }
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());

    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in / "a.jpg", h.in / "b.jpg"})});

    EXPECT_EQ(run.status, 3) << run.error;
    EXPECT_EQ(Home::names(h.in), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    ASSERT_EQ(h.runReceipts().size(), 1u);
    EXPECT_EQ(h.runReceipts()[0].summary().failed, 2);
}

TEST(FilesRunEndToEnd, AFolderRunWithoutADestinationWritesNothing) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());

    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in})});

    EXPECT_NE(run.status, 0) << run.error;
    EXPECT_NE(run.error.find("Choose a separate destination for folder runs."), std::string::npos)
        << "status " << run.status << ": " << run.error;
    EXPECT_EQ(Home::names(h.in), std::vector<std::string>{"a.png"});
    EXPECT_TRUE(h.runReceipts().empty());
    EXPECT_TRUE(server.calls().empty()) << notices(server.calls());
}

TEST(FilesRunEndToEnd, ARecipeWithTwoOutputsCountsTheFileOneOutputRefuses) {
    Server server;
    Home h;
    testkit::writePng(h.in / "small.png", {.width = 64, .height = 64});
    testkit::writePng(h.in / "large.png", {.width = 200, .height = 100});
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    recipes::RecipeOutputDraft longEdge = twice;
    longEdge.sizeMode = engine::SizeMode::longEdge;
    longEdge.sizeValue = 100; // smaller than the large photo: refused for it
    longEdge.namingTemplate = "{source}_edge";
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save({"R1", "Web and print", {twice, longEdge}, ""});
    h.store.acknowledge(filesmenu::FilesMenuIdentity::recipe("R1"));

    const auto run = AgentClient::run({request("recipe?id=R1", {h.in / "small.png", h.in / "large.png"})});

    EXPECT_EQ(run.status, 2) << run.error; // partial, as recipe_run over the bus has it
    EXPECT_EQ(Home::names(h.in),
              (std::vector<std::string>{"large.png", "large_400x200.png", "large_400x200.png.pelorinreceipt",
                                        "small.png", "small_128x128.png", "small_128x128.png.pelorinreceipt",
                                        "small_edge.png", "small_edge.png.pelorinreceipt"}));
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].summary, "Web and print");
    EXPECT_EQ(server.calls()[0].body, "3 exported · 1 failed. See receipt.");
}

// A folder holding a photo every output of a two-output recipe leaves out (a header over the
// pixel limit): the first-run prompt counts those exclusions in the bucket the run's notice counts
// them in, so its line and the notice after the run agree.
TEST(FilesRunEndToEnd, ThePromptOfARecipeRunCountsWhatItsNoticeCounts) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 20, .height = 20});
    testkit::writeHeaderOnlyPng(h.in / "huge.png", 100000, 100000);
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    recipes::RecipeOutputDraft large = twice;
    large.namingTemplate = "{source}_large";
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save({"R1", "Two sizes", {twice, large}, ""});
    h.store.setFolderDestination(h.home.root() / "Out", filesmenu::FilesMenuIdentity::recipe("R1"));

    // Unacknowledged and without a display: the prompt is printed and nothing runs.
    const auto prompt = AgentClient::run({request("recipe?id=R1", {h.in})});
    EXPECT_NE(prompt.status, 0);
    EXPECT_NE(prompt.error.find("Exports: 2 files ready · 2 can’t be exported"), std::string::npos) << prompt.error;

    h.store.acknowledge(filesmenu::FilesMenuIdentity::recipe("R1"));
    const auto run = AgentClient::run({request("recipe?id=R1", {h.in})});
    EXPECT_EQ(run.status, 2) << run.error;
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].body, "2 exported · 2 failed. See receipt.");
}

// A saved recipe whose file the user then edited into one the program refuses: the run says it
// can't run and why (as the agent interface does), exports nothing and leaves the file alone.
TEST(FilesRunEndToEnd, ARecipeEditedIntoARefusalSaysWhyItCannotRun) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 20, .height = 20});
    recipes::RecipeOutputDraft png;
    png.method = engine::ResampleMethod::exact;
    png.sizeMode = engine::SizeMode::x2;
    png.format = engine::ExportFormat::png;
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save({"R1", "Web", {png}, ""});
    const fs::path file = recipes::RecipeStore::directory() / "R1.pelorinrecipe";
    auto document = nlohmann::json::parse(testkit::readText(file));
    document["outputs"][0]["quality"] = {{"value", 90},
                                         {"floor", 60},
                                         {"subsampling", "4:2:0"},
                                         {"max_bytes", nullptr}};
    const std::string edited = document.dump(2);
    testkit::writeText(file, edited);
    h.store.acknowledge(filesmenu::FilesMenuIdentity::recipe("R1"));

    const auto run = AgentClient::run({request("recipe?id=R1", {h.in / "a.png"})});

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find("Recipe can’t run"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("quality is not valid for png"), std::string::npos) << run.error;
    EXPECT_EQ(run.error.find("Recipe no longer available"), std::string::npos) << run.error;
    EXPECT_EQ(Home::names(h.in), std::vector<std::string>{"a.png"});
    EXPECT_EQ(testkit::readText(file), edited);
    EXPECT_TRUE(server.calls().empty()) << notices(server.calls());
}

TEST(FilesRunEndToEnd, AnUnacknowledgedCommandExportsNothingAndStaysUnacknowledged) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});

    const auto run = AgentClient::run({request("enlarge?scale=8", {h.in / "a.png"})});

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find("Quick exports from Files"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("Size: 8×"), std::string::npos) << run.error;
    EXPECT_EQ(Home::names(h.in), std::vector<std::string>{"a.png"});
    EXPECT_FALSE(h.store.isAcknowledged(filesmenu::FilesMenuIdentity::enlarge()));
    EXPECT_FALSE(h.settings->contains("FinderMenuStore.acknowledgedIdentities"));
    EXPECT_TRUE(server.calls().empty()) << notices(server.calls());
}

TEST(FilesRunEndToEnd, AnAgentJobStartedByURLPostsItsCounts) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    auto r = h.client.request(agent::AgentCommand::enlarge);
    r.sources = std::vector<agent::AgentSource>{{(h.in / "a.png").string(), agent::AgentSourceKind::file}};
    r.out = (h.home.root() / "Out").string();
    r.size = agent::AgentSize{.mode = agent::AgentSizeMode::x2};
    r.method = agent::AgentMethod::exact;
    r.format = agent::AgentFormat::png;

    h.client.write(r);
    EXPECT_EQ(AgentClient::run({AgentClient::runURL(r.job)}).status, 0);

    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].summary, "Command-line export");
    EXPECT_EQ(server.calls()[0].body, "1 file exported.");
    ASSERT_EQ(h.runReceipts().size(), 1u);
    EXPECT_EQ(h.runReceipts()[0].summary(), (filesmenu::FilesRunSummary{"Command-line export", 1, 0, 0, 0, false}));
}

TEST(FilesRunEndToEnd, WithoutASessionBusTheRunReceiptIsStillKept) {
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in / "a.png"})});
    if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_TRUE(fs::exists(h.in / "a_20x20.png"));
    ASSERT_EQ(h.runReceipts().size(), 1u);
    EXPECT_EQ(h.runReceipts()[0].exported, 1);
}

TEST(FilesRunEndToEnd, AFullDataFolderEndsTheRunWithAReasonInsteadOfWaiting) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    // A small file system for the data folder, filled up: the export queue cannot be saved.
    const fs::path data = platform::paths::dataHome();
    fs::create_directories(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "mounting needs root";
    {
        std::ofstream filler(data / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), block.size())) {}
    }

    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in / "a.png"})});
    ::umount(data.c_str());

    // Nobody can answer the question without a display: the program says why and ends, and the
    // dropped job still ends its run: nothing exported, the photo skipped, the reason kept.
    EXPECT_EQ(run.status, 1) << run.error;
    EXPECT_NE(run.error.find("Pelorin couldn’t save the export queue"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("No space left on device"), std::string::npos) << run.error;
    EXPECT_EQ(Home::names(h.in), std::vector<std::string>{"a.png"});
    ASSERT_EQ(h.runReceipts().size(), 1u);
    EXPECT_EQ(h.runReceipts()[0].exported, 0);
    EXPECT_EQ(h.runReceipts()[0].skipped, 1);
    ASSERT_EQ(h.runReceipts()[0].reasons.size(), 1u);
    EXPECT_NE(h.runReceipts()[0].reasons[0].find("No space left on device"), std::string::npos);
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(server.calls()[0].body, "No files exported. 1 skipped. See receipt.");
}

// A stored folder-run destination that takes no new file (a read-only mount here; an immutable
// folder or an ACL the same): the run ends before any photo is rendered, with the sentence that
// names the folder, and nothing is written or queued.
TEST(FilesRunEndToEnd, ADestinationThatTakesNoFileEndsTheRunBeforeAnyPhotoIsRendered) {
    Server server;
    Home h;
    testkit::writePng(h.in / "a.png", {.width = 10, .height = 10});
    testkit::writePng(h.in / "b.png", {.width = 10, .height = 10});
    const fs::path out = h.home.root() / "Out";
    fs::create_directories(out);
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    h.store.setFolderDestination(out, filesmenu::FilesMenuIdentity::enlarge());
    if (::mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "mounting needs root";
    if (::mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount(out.c_str());
        GTEST_SKIP() << "a read-only remount was refused";
    }

    const auto run = AgentClient::run({request("enlarge?scale=2", {h.in})});
    ::umount(out.c_str());

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find("Choose a different destination"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("Pelorin can’t create files in “Out” (Read-only file system)"), std::string::npos)
        << run.error;
    EXPECT_TRUE(Home::names(out).empty());
    EXPECT_EQ(Home::names(h.in), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_TRUE(h.runReceipts().empty());
    EXPECT_TRUE(server.calls().empty()) << notices(server.calls());
}
