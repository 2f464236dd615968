// The built pelorin given sources nobody expects, as scripts and the Files menu give them: a file
// name that is not UTF-8, and paths that are no photo files (a named pipe with no writer, a
// socket, a device, a folder called x.jpg). Each is its own item; the good neighbour completes.
// A pipe that was opened to be read would hold the program until the test's guard ends it.
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/UnixSocket.h"
#include "queue/ExportQueueStore.h"
#include "queue/ReceiptLocation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

const std::string badName = "bad\xFF.png"; // Latin-1 bytes, as an old camera card may hold them

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
}

// A socket file that stays bound while the object lives.
struct BoundSocket {
    int fd = -1;
    explicit BoundSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (platform::unixsocket::bindPath(fd, path) != 0) ADD_FAILURE() << path;
    }
    ~BoundSocket() { ::close(fd); }
};

// Everything the data folder holds that recovery would have set aside as unreadable.
std::vector<std::string> setAside() {
    std::vector<std::string> out;
    for (const auto& name : namesIn(platform::paths::appSupport()))
        if (name.find(".corrupt-") != std::string::npos || name.find(".kept-") != std::string::npos)
            out.push_back(name);
    return out;
}

} // namespace

// A folder holding a photo whose name is not UTF-8 beside a plain one: both are enlarged, the
// output keeps the name's bytes, and every document that names them names them exactly.
TEST(AwkwardSources, aNameThatIsNotUtf8IsEnlargedAndNamedByteForByte) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "u", out = home.root() / "u-out";
    testkit::writePng(in / "good.png", {.width = 30, .height = 20});
    testkit::writePng(in / badName, {.width = 30, .height = 20, .tone = 0x70});

    auto plan = client.request(AgentCommand::enlarge);
    plan.sources = std::vector<AgentSource>{{in.string(), AgentSourceKind::folder}};
    plan.out = out.string();
    plan.size = AgentSize{.mode = AgentSizeMode::x2};
    plan.method = AgentMethod::exact;
    plan.format = AgentFormat::png;
    plan.dryRun = true;
    ASSERT_EQ(client.submit(plan).status, 0);
    ASSERT_TRUE(client.result(plan.job));
    ASSERT_TRUE(client.result(plan.job)->plan);
    EXPECT_EQ(client.result(plan.job)->plan->willExport, 2);

    auto run = plan;
    run.job = client.newJob();
    run.dryRun.reset();
    const auto ran = client.submit(run);
    ASSERT_EQ(ran.status, 0) << ran.error;
    const auto result = client.result(run.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"bad\xFF_60x40.png", "good_60x40.png"}));
    ASSERT_EQ(result->items.size(), 2u);
    // The reader gives back the bytes; the document holds the name's file URI.
    EXPECT_EQ(result->items[0].source, (in / badName).native());
    EXPECT_EQ(result->items[0].output, (out / "bad\xFF_60x40.png").native());
    const auto text = *client.resultText(run.job);
    EXPECT_NE(text.find(R"("source":")" + platform::json::fileURL((in / badName).native()) + "\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("source":")" + (in / "good.png").string() + "\""), std::string::npos) << text;

    // Its receipt names the source the same way, and the reader gets the same bytes back.
    const auto receipt = queue::ReceiptLocation::existingPath(out / "bad\xFF_60x40.png");
    ASSERT_TRUE(receipt);
    const auto doc = nlohmann::json::parse(testkit::readText(*receipt));
    EXPECT_EQ(platform::json::pathBytes(doc["source"]["path"].get<std::string>()), (in / badName).native());
    EXPECT_EQ(doc["source"]["filename"], "file:bad%FF.png");
    EXPECT_EQ(platform::json::pathBytes(doc["output"]["filename"].get<std::string>()), "bad\xFF_60x40.png");
    EXPECT_TRUE(setAside().empty());
}

// Sources named as files that are no photo files: each fails in its own item, with the sentence a
// folder's entry of its kind gets, without being read; the photo beside them completes. A folder
// named as a file is the request's mistake, and refuses it.
TEST(AwkwardSources, sourcesThatAreNoFilesFailAloneAndTheGoodOneCompletes) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    testkit::writePng(in / "good.png", {.width = 30, .height = 20});
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
    fs::create_directories(in / "x.jpg");
    BoundSocket socket(in / "sock.jpg");

    auto r = client.request(AgentCommand::enlarge);
    r.sources = std::vector<AgentSource>{{(in / "pipe.jpg").string(), AgentSourceKind::file},
                                         {(in / "sock.jpg").string(), AgentSourceKind::file},
                                         {"/dev/zero", AgentSourceKind::file},
                                         {(in / "good.png").string(), AgentSourceKind::file}};
    r.out = out.string();
    r.size = AgentSize{.mode = AgentSizeMode::x2};
    r.method = AgentMethod::exact;
    const auto ran = client.submit(r);
    ASSERT_EQ(ran.status, 0) << ran.error;
    const auto result = client.result(r.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::partial);
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"good_60x40.png"}));
    std::map<std::string, AgentItem> items;
    for (const auto& item : result->items) items[fs::path(item.source).filename().string()] = item;
    EXPECT_EQ(items["good.png"].state, AgentItemState::completed);
    const std::map<std::string, std::string> sentences{
        {"pipe.jpg", "“pipe.jpg” is a named pipe, not a photo file, so it was not read."},
        {"sock.jpg", "“sock.jpg” is a socket, not a photo file, so it was not read."},
        {"zero", "“zero” is a device, not a photo file, so it was not read."},
    };
    for (const auto& [name, sentence] : sentences) {
        EXPECT_EQ(items[name].state, AgentItemState::failed) << name;
        EXPECT_EQ(items[name].error, (AgentErrorInfo{AgentErrorCode::unreadableSource, sentence})) << name;
    }

    auto folder = client.request(AgentCommand::enlarge);
    folder.sources = std::vector<AgentSource>{{(in / "good.png").string(), AgentSourceKind::file},
                                              {(in / "x.jpg").string(), AgentSourceKind::file}};
    folder.out = out.string();
    ASSERT_EQ(client.submit(folder).status, 0);
    const auto refused = client.result(folder.job);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, AgentResultState::rejected);
    EXPECT_EQ(refused->error, (AgentErrorInfo{AgentErrorCode::invalidArgument,
                                              (in / "x.jpg").string() + " is a folder, but the request says file."}));
}

// The Files menu's road: a URL naming the same kinds of source, the name that is not UTF-8
// percent-encoded as the extension writes it. The photos are enlarged beside themselves, the
// others fail in the run's counts, and the export queue file stays whole.
TEST(AwkwardSources, aFilesRunTakesThePhotosAndLeavesTheRest) {
    testkit::TempHome home;
    AgentClient client;
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    const fs::path in = home.root() / "in";
    testkit::writePng(in / "good.png", {.width = 30, .height = 20});
    testkit::writePng(in / badName, {.width = 30, .height = 20, .tone = 0x70});
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);

    const std::string url = "pelorin://enlarge?scale=2&path=" + in.string() + "/bad%FF.png&path=" + in.string() +
                            "/pipe.jpg&path=/dev/zero&path=" + in.string() + "/good.png";
    const auto ran = AgentClient::run({url});
    // Some failed and others were enlarged: the client's "partial" status.
    EXPECT_EQ(ran.status, 2) << ran.error;
    const auto names = namesIn(in);
    EXPECT_NE(std::find(names.begin(), names.end(), "bad\xFF_60x40.png"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "good_60x40.png"), names.end());
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].exported, 2);
    EXPECT_EQ(receipts[0].skipped, 0);
    EXPECT_EQ(receipts[0].failed, 2);
    EXPECT_TRUE(setAside().empty());
    queue::ExportQueueStore queue(platform::paths::appSupport() / "export-queue.json");
    EXPECT_FALSE(queue.loadFailure());
}
