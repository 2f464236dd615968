#include "queue/ReceiptLocation.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "queue/AppVersionInfo.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <regex>

using namespace pelorin;
using namespace pelorin::queue;
namespace fs = std::filesystem;

TEST(ReceiptLocation, ReceiptsFolderNamesCarryAPathHash) {
    testkit::TempHome home;
    fs::path a = ReceiptLocation::receiptPath("/home/a/Out/photo.png", false);
    fs::path b = ReceiptLocation::receiptPath("/home/a/Other/photo.png", false);
    EXPECT_EQ(a.parent_path(), home.dataHome() / "Pelorin" / "Receipts");
    EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("[0-9a-f]{16}-photo\\.png\\.pelorinreceipt"))) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/Out/./photo.png", false), a);
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/x/../Out/photo.png", false), a);
    // The prefix is the first 8 bytes of the SHA-256 of the path's UTF-8 bytes.
    EXPECT_EQ(a.filename().string().substr(0, 16), platform::files::sha256("/home/a/Out/photo.png").substr(0, 16));
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/Out/photo.png", true),
              fs::path("/home/a/Out/photo.png.pelorinreceipt"));
}

TEST(ReceiptLocation, SettingChoosesTheDefaultAndTheSentence) {
    testkit::TempHome home;
    EXPECT_FALSE(ReceiptLocation::besideExports());
    EXPECT_EQ(ReceiptLocation::savedSentence(1), "A job receipt (source, settings and AI disclosure) was saved in "
                                                 "Pelorin: Pelorin ▸ Show Receipts Folder.");
    EXPECT_EQ(ReceiptLocation::savedSentence(0), "Job receipts (source, settings and AI disclosure) were saved in "
                                                 "Pelorin: Pelorin ▸ Show Receipts Folder.");
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    EXPECT_TRUE(ReceiptLocation::besideExports());
    EXPECT_EQ(ReceiptLocation::receiptPath("/x/photo.png"), fs::path("/x/photo.png.pelorinreceipt"));
    EXPECT_EQ(ReceiptLocation::savedSentence(1),
              "A job receipt (source, settings and AI disclosure) was saved alongside it.");
    EXPECT_EQ(ReceiptLocation::savedSentence(3),
              "A job receipt (source, settings and AI disclosure) was saved alongside each export.");
}

TEST(ReceiptLocation, ExistingPrefersTheReceiptsFolder) {
    testkit::TempHome home;
    testkit::TempDir dir;
    fs::path output = dir / "photo.png";
    EXPECT_FALSE(ReceiptLocation::existingPath(output));
    fs::path beside = ReceiptLocation::receiptPath(output, true);
    testkit::writeText(beside, "{}");
    EXPECT_EQ(ReceiptLocation::existingPath(output), beside);
    fs::path stored = ReceiptLocation::receiptPath(output, false);
    ReceiptLocation::ensureParentExists(stored);
    testkit::writeText(stored, "{}");
    EXPECT_EQ(ReceiptLocation::existingPath(output), stored);
}

TEST(AppVersionInfo, VersionAndBuildDiffer) {
    EXPECT_FALSE(AppVersionInfo::version().empty());
    EXPECT_FALSE(AppVersionInfo::build().empty());
    EXPECT_NE(AppVersionInfo::version(), AppVersionInfo::build());
}
