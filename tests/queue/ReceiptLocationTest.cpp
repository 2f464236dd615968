/*
 * Checks how the path of a receipt is worked out from the path of an output, and how a receipt is
 * found again. A receipt has two possible places: a shared folder, where a path hash keeps equal
 * file names apart, or beside the output, where the name alone is enough. The location tests make
 * a temporary home before asking for any path, because the shared folder and the saved setting are
 * looked up there. Paths are computed first, parents are created next, and only then are receipts
 * written and looked up.
 */
#include "queue/ReceiptLocation.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "queue/AppVersionInfo.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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
    // Different spellings of one path must hash alike, or a lookup through the other spelling
    // would miss the receipt. The dots are resolved before hashing.
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/Out/./photo.png", false), a);
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/x/../Out/photo.png", false), a);
    // The prefix is the first 8 bytes of the SHA-256 of the path's UTF-8 bytes.
    EXPECT_EQ(a.filename().string().substr(0, 16), platform::files::sha256("/home/a/Out/photo.png").substr(0, 16));
    // Beside the output no hash is needed, and the suffix goes after ".png" instead of replacing
    // it, so photo.png and photo.jpg would not collide.
    EXPECT_EQ(ReceiptLocation::receiptPath("/home/a/Out/photo.png", true),
              fs::path("/home/a/Out/photo.png.pelorinreceipt"));
}

TEST(ReceiptLocation, SettingChoosesTheDefaultAndTheSentence) {
    testkit::TempHome home;
    EXPECT_FALSE(ReceiptLocation::besideExports());
    EXPECT_EQ(ReceiptLocation::savedSentence(1), "A job receipt (source, settings and AI disclosure) was saved in "
                                                 "Pelorin: Pelorin ▸ Show Receipts Folder.");
    // Only a count of 1 takes the singular; zero reads as a plural.
    EXPECT_EQ(ReceiptLocation::savedSentence(0), "Job receipts (source, settings and AI disclosure) were saved in "
                                                 "Pelorin: Pelorin ▸ Show Receipts Folder.");
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    EXPECT_TRUE(ReceiptLocation::besideExports());
    // Without the second argument the place follows the setting, which is read at the time of the
    // call.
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
    // The lookup returns a path only where a file exists, so the receipt beside the output is
    // found while the shared folder has none.
    EXPECT_EQ(ReceiptLocation::existingPath(output), beside);
    fs::path stored = ReceiptLocation::receiptPath(output, false);
    ReceiptLocation::ensureParentExists(stored);
    testkit::writeText(stored, "{}");
    EXPECT_EQ(ReceiptLocation::existingPath(output), stored);
}

// Every output name a file system takes has a receipt name that fits, in either place, and the
// lookup finds the receipt written there: names up to the longest a file can have, in UTF-8 and
// in other bytes. A receipt name that fits is the plain one; a longer one keeps the start of the
// output's name and adds a hash of the whole.
TEST(ReceiptLocation, EveryOutputNameHasAReceiptNameThatFits) {
    testkit::TempHome home;
    testkit::TempDir dir;
    const std::string e = "\xC3\xA9"; // é
    auto repeated = [](const std::string& piece, std::size_t bytes) {
        // Adds whole pieces only, so the result may fall short of the limit but never splits a
        // character. The piece must not be empty, or the loop would not end.
        std::string s;
        while (s.size() + piece.size() <= bytes) s += piece;
        return s;
    };
    struct Row {
        const char* what;
        std::string name; // the output's file name
    };
    // The leading "x" in the UTF-8 row puts each two-byte character at an odd offset, so a cut
    // after an even number of bytes would split one.
    const Row rows[] = {
        {"short", "photo.png"},
        {"fits the receipts folder exactly", repeated("a", 219) + ".png"},     // 16 + 1 + 223 + 15 = 255
        {"one byte over in the receipts folder", repeated("a", 220) + ".png"}, // beside still fits
        {"fits beside exactly", repeated("b", 236) + ".png"},                  // 240 + 15 = 255
        {"one byte over beside", repeated("b", 237) + ".png"},
        {"the longest file name", repeated("c", 251) + ".png"},
        {"UTF-8, cut between characters", "x" + repeated(e, 250) + ".png"},
        {"Latin-1 bytes", repeated("\xE9", 250) + ".png"},
    };
    const fs::path folder = dir / "out";
    fs::create_directories(folder);
    std::set<fs::path> seen;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_LE(r.name.size(), platform::files::maximumNameBytes);
        const fs::path output = folder / r.name;
        // The shared folder comes first, so its receipt already exists when the one beside is
        // written, and the lookup must return the shared one in both rounds.
        for (bool beside : {false, true}) {
            const fs::path receipt = ReceiptLocation::receiptPath(output, beside);
            const std::string name = receipt.filename().native();
            EXPECT_LE(name.size(), platform::files::maximumNameBytes) << beside;
            EXPECT_TRUE(name.ends_with(".pelorinreceipt"));
            EXPECT_EQ(receipt.parent_path(), beside ? folder : ReceiptLocation::storeRoot());
            // The 17 characters are the 16 hash digits and the hyphen, taken from the actual name:
            // this test is about length, not the hash value.
            const std::string plain = beside ? r.name + ".pelorinreceipt"
                                             : name.substr(0, 17) + r.name + ".pelorinreceipt";
            // With 220 letters and ".png" the shared name would need 17 + 224 + 15 = 256 bytes,
            // one too many, so only its start is compared.
            if (plain.size() <= platform::files::maximumNameBytes) EXPECT_EQ(name, plain);
            else
                EXPECT_EQ(name.rfind(beside ? r.name.substr(0, 100) : name.substr(0, 17) + r.name.substr(0, 100), 0),
                          0u);
            if (platform::url::validUtf8(r.name)) EXPECT_TRUE(platform::url::validUtf8(name)) << name;
            EXPECT_TRUE(seen.insert(receipt).second) << "two outputs share a receipt";
            // Written where the location says, the lookup finds it.
            ReceiptLocation::ensureParentExists(receipt);
            platform::files::writeAtomic(receipt, std::string_view("{}"));
            EXPECT_EQ(ReceiptLocation::existingPath(output), ReceiptLocation::receiptPath(output, false));
        }
        // With the shared receipt gone, the lookup must fall back to the one beside the output.
        fs::remove(ReceiptLocation::receiptPath(output, false));
        EXPECT_EQ(ReceiptLocation::existingPath(output), ReceiptLocation::receiptPath(output, true));
    }
}

TEST(AppVersionInfo, VersionAndBuildDiffer) {
    EXPECT_FALSE(AppVersionInfo::version().empty());
    EXPECT_FALSE(AppVersionInfo::build().empty());
    // Catches one of the two being returned in place of the other.
    EXPECT_NE(AppVersionInfo::version(), AppVersionInfo::build());
}
