// Two Pelorin programs that share no data folder (two users, or two XDG homes) enlarge the same
// photos with the same settings into one folder at the same time: both choose the same names,
// and Exact writes the same bytes. Whoever publishes a name second takes the next free one; no
// program deletes what the other published, and every output a program calls exported is there
// with its receipt.
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "queue/ReceiptLocation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

constexpr int photoCount = 6;
constexpr int rounds = 5;

std::vector<fs::path> writePhotos(const fs::path& folder) {
    std::vector<fs::path> photos;
    for (int i = 1; i <= photoCount; ++i) {
        const fs::path photo = folder / ("p" + std::to_string(i) + ".png");
        testkit::writePng(photo, {.width = 300 + 10 * i, .height = 200});
        photos.push_back(photo);
    }
    return photos;
}

// The receipt found for an image (beside it or in the current home's data folder) is the image's.
bool hasItsReceipt(const fs::path& image) {
    const auto receipt = queue::ReceiptLocation::existingPath(image);
    if (!receipt) return false;
    const auto document = nlohmann::json::parse(testkit::readText(*receipt));
    return document.value("output_sha256", std::string()) == platform::files::sha256File(image);
}

// The enlarged images in a folder by file name (not the sources, receipts or anything hidden).
std::set<std::string> enlargedIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name.find('_') != std::string::npos && name.front() != '.')
            out.insert(name);
    }
    return out;
}

// One name each photo was given first, and one numbered: p1_600x400.png and p1_600x400 2.png.
std::set<std::string> bothNames(const std::vector<fs::path>& photos, int scale) {
    std::set<std::string> names;
    for (int i = 1; i <= photoCount; ++i) {
        const std::string stem = photos[i - 1].stem().string() + "_" + std::to_string((300 + 10 * i) * scale) + "x" +
                                 std::to_string(200 * scale);
        names.insert(stem + ".png");
        names.insert(stem + " 2.png");
    }
    return names;
}

bool anyStagedFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".pelorin-", 0) == 0) return true;
    return false;
}

} // namespace

TEST(SharedFolderEndToEnd, TwoHomesEnlargingTheSamePhotosIntoOneFolderKeepEveryOutputTheyReport) {
    testkit::TempDir shared;
    const auto photos = writePhotos(shared / "in");
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path out = shared / ("out" + std::to_string(round));
        auto requestFor = [&](const AgentClient& client) {
            auto job = client.request(AgentCommand::enlarge);
            job.sources = std::vector<AgentSource>{{(shared / "in").string(), AgentSourceKind::folder}};
            job.out = out.string();
            job.size = AgentSize{.mode = AgentSizeMode::x2};
            job.method = AgentMethod::exact;
            job.format = AgentFormat::png;
            job.notify = false;
            return job;
        };

        // Both programs at once, each in a home of its own.
        auto first = std::make_unique<testkit::TempHome>();
        AgentClient firstClient;
        const auto firstJob = requestFor(firstClient);
        firstClient.write(firstJob);
        auto firstProgram = AgentClient::start({AgentClient::runURL(firstJob.job)});
        std::optional<AgentResult> secondResult;
        {
            testkit::TempHome second;
            AgentClient secondClient;
            const auto secondJob = requestFor(secondClient);
            secondClient.write(secondJob);
            auto secondProgram = AgentClient::start({AgentClient::runURL(secondJob.job)});
            const auto ended = AgentClient::wait(secondProgram);
            EXPECT_EQ(ended.status, 0) << ended.error;
            secondResult = secondClient.result(secondJob.job);
            ASSERT_TRUE(secondResult);
            for (const auto& item : secondResult->items)
                if (item.output) EXPECT_TRUE(hasItsReceipt(*item.output)) << *item.output;
        }
        const auto ended = AgentClient::wait(firstProgram);
        EXPECT_EQ(ended.status, 0) << ended.error;
        const auto firstResult = firstClient.result(firstJob.job);
        ASSERT_TRUE(firstResult);
        for (const auto& item : firstResult->items)
            if (item.output) EXPECT_TRUE(hasItsReceipt(*item.output)) << *item.output;

        // Every item of both is completed, with its output on disk: twelve files, each photo once
        // under its name and once numbered.
        std::set<std::string> reported;
        for (const AgentResult* result : std::vector<const AgentResult*>{&*firstResult, &*secondResult}) {
            EXPECT_EQ(result->state, AgentResultState::completed);
            ASSERT_EQ(result->items.size(), static_cast<std::size_t>(photoCount));
            for (const auto& item : result->items) {
                EXPECT_EQ(item.state, AgentItemState::completed) << item.source;
                ASSERT_TRUE(item.output) << item.source;
                EXPECT_TRUE(fs::exists(*item.output)) << *item.output;
                EXPECT_TRUE(reported.insert(fs::path(*item.output).filename().string()).second) << *item.output;
            }
        }
        EXPECT_EQ(reported, bothNames(photos, 2));
        EXPECT_EQ(enlargedIn(out), bothNames(photos, 2));
        EXPECT_FALSE(anyStagedFile(out));
    }
}

namespace {

// A home whose Files menu "Enlarge 2×" runs Exact, keeps each photo's format, was set up already
// and keeps its receipts beside the images.
struct FilesHome : e2e::FilesMenuHome {
    FilesHome() { store.acknowledge(filesmenu::FilesMenuIdentity::enlarge()); }
};

std::string enlargeURL(const std::vector<fs::path>& photos) {
    std::string url = "pelorin://enlarge?scale=2";
    for (const auto& p : photos) url += "&path=" + p.string(); // plain letters, digits, "/" and "."
    return url;
}

} // namespace

TEST(SharedFolderEndToEnd, TwoHomesRunningTheSameFilesMenuEnlargeAtOnceKeepEveryOutput) {
    testkit::TempDir shared;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto photos = writePhotos(shared / ("in" + std::to_string(round)));
        auto first = std::make_unique<FilesHome>();
        auto firstProgram = AgentClient::start({enlargeURL(photos)});
        std::vector<filesmenu::FilesRunReceipt> secondRuns;
        {
            FilesHome second;
            auto secondProgram = AgentClient::start({enlargeURL(photos)});
            const auto ended = AgentClient::wait(secondProgram);
            EXPECT_EQ(ended.status, 0) << ended.error;
            secondRuns = second.runReceipts();
        }
        const auto ended = AgentClient::wait(firstProgram);
        EXPECT_EQ(ended.status, 0) << ended.error;

        // Each run says it exported all six, and all twelve are there with their receipts.
        for (const auto& runs : {first->runReceipts(), secondRuns}) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].summary().exported, photoCount);
            EXPECT_EQ(runs[0].summary().failed, 0);
        }
        const fs::path folder = photos.front().parent_path();
        EXPECT_EQ(enlargedIn(folder), bothNames(photos, 2));
        for (const auto& name : enlargedIn(folder)) EXPECT_TRUE(hasItsReceipt(folder / name)) << name;
        EXPECT_FALSE(anyStagedFile(folder));
    }
}
