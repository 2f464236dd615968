// The built pelorin given names at the edge of what a file name can hold, as scripts give them: a
// photo with a 230-byte name is enlarged with its receipt wherever receipts are kept (a receipt's
// name is shortened where the output's name and the receipt's own part would not fit together),
// one whose output name cannot fit fails with a sentence that says so, and a name template with
// a backslash names its files with it.
#include "AgentClient.h"

#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "queue/ReceiptLocation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

AgentRequest enlarge(const AgentClient& client, const fs::path& source, const fs::path& out) {
    auto r = client.request(AgentCommand::enlarge);
    r.sources = std::vector<AgentSource>{{source.string(), AgentSourceKind::file}};
    r.out = out.string();
    r.size = AgentSize{.mode = AgentSizeMode::x2};
    r.method = AgentMethod::exact;
    r.format = AgentFormat::png;
    return r;
}

} // namespace

TEST(LongNames, aPhotoWithA230ByteNameIsEnlargedWithItsReceiptWhereverReceiptsAreKept) {
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "receipts beside the exports" : "receipts in the receipts folder");
        testkit::TempHome home;
        platform::Settings::standard()->set("saveReceiptsBesideExports", beside);
        AgentClient client;
        // 230 bytes in UTF-8, with two-byte characters where a receipt's name is cut.
        std::string stem = "Sommerfest_";
        while (stem.size() + 2 <= 226) stem += "\xC3\xA9"; // é
        stem += "x";
        const std::string name = stem + ".jpg";
        ASSERT_EQ(name.size(), 230u);
        const fs::path in = home.root() / "in", out = home.root() / "out";
        testkit::writeJpeg(in / name, {.width = 40, .height = 30});

        // A 242-byte output name: neither "<16 hex>-<name>.pelorinreceipt" nor
        // "<name>.pelorinreceipt" fits in 255 bytes.
        auto r = enlarge(client, in / name, out);
        r.name = "{source}_{w}x{h}_{method}";
        const auto ran = client.submit(r);
        ASSERT_EQ(ran.status, 0) << ran.error;
        const auto result = client.result(r.job);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->items.size(), 1u);
        const auto& item = result->items[0];
        EXPECT_EQ(item.state, AgentItemState::completed) << (item.error ? item.error->message : "");
        const fs::path output = out / (stem + "_80x60_exact.png");
        ASSERT_EQ(output.filename().native().size(), 242u);
        ASSERT_TRUE(item.output);
        EXPECT_EQ(fs::path(*item.output), output);
        EXPECT_TRUE(fs::is_regular_file(output));

        // The result names the receipt the lookup finds; it fits, and names the output in full.
        ASSERT_TRUE(item.receipt);
        const auto found = queue::ReceiptLocation::existingPath(output);
        ASSERT_TRUE(found);
        EXPECT_EQ(fs::path(*item.receipt), *found);
        EXPECT_EQ(found->parent_path(), beside ? out : queue::ReceiptLocation::storeRoot());
        EXPECT_LE(found->filename().native().size(), platform::files::maximumNameBytes);
        EXPECT_TRUE(platform::url::validUtf8(found->filename().native()));
        const auto receipt = nlohmann::json::parse(testkit::readText(*found));
        EXPECT_EQ(receipt["output"]["filename"], output.filename().string());
        EXPECT_EQ(receipt["source"]["filename"], name);
        EXPECT_EQ(receipt["output_sha256"], platform::files::sha256File(output));
        // Nothing half-written stays beside the output or in the receipts folder.
        std::vector<std::string> hidden;
        for (const fs::path& folder : {out, queue::ReceiptLocation::storeRoot()}) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().native().front() == '.') hidden.push_back(it->path().filename().native());
        }
        EXPECT_EQ(hidden, std::vector<std::string>{});
    }
}

// An output name that no file can have (the source's name is long already, the size makes it
// longer): that item fails with a sentence saying so, before anything is written; its neighbour
// completes.
TEST(LongNames, anOutputNameThatCannotFitFailsWithASentenceThatSaysSo) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    const std::string longName = std::string(250, 'L') + ".jpg";
    testkit::writeJpeg(in / longName, {.width = 40, .height = 30});
    testkit::writeJpeg(in / "short.jpg", {.width = 40, .height = 30});

    auto r = enlarge(client, in / longName, out);
    r.sources->push_back({(in / "short.jpg").string(), AgentSourceKind::file});
    const auto ran = client.submit(r);
    ASSERT_EQ(ran.status, 0) << ran.error;
    const auto result = client.result(r.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::partial);
    std::map<std::string, AgentItem> items;
    for (const auto& item : result->items) items[fs::path(item.source).filename().string()] = item;
    ASSERT_TRUE(items[longName].error);
    EXPECT_NE(items[longName].error->message.find("is too long for a file name: it has 260 bytes, and a file name can "
                                                  "have at most 255."),
              std::string::npos)
        << items[longName].error->message;
    EXPECT_EQ(items["short.jpg"].state, AgentItemState::completed);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.push_back(entry.path().filename().native());
    EXPECT_EQ(written, std::vector<std::string>{"short_80x60.png"});
}

// A backslash in a name template, and in a photo's own name, is a character like any other: the
// files are named with it and carry their receipts.
TEST(LongNames, aBackslashInATemplateOrASourceNameIsUsedAsItIs) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    testkit::writeJpeg(in / "back\\slash.jpg", {.width = 40, .height = 30});

    auto r = enlarge(client, in / "back\\slash.jpg", out);
    r.name = "{source}\\{w}";
    const auto ran = client.submit(r);
    ASSERT_EQ(ran.status, 0) << ran.error;
    const auto result = client.result(r.job);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_EQ(result->items[0].state, AgentItemState::completed)
        << (result->items[0].error ? result->items[0].error->message : "");
    const fs::path output = out / "back\\slash\\80.png";
    EXPECT_TRUE(fs::is_regular_file(output));
    const auto receipt = queue::ReceiptLocation::existingPath(output);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(nlohmann::json::parse(testkit::readText(*receipt))["output"]["filename"], "back\\slash\\80.png");
}
