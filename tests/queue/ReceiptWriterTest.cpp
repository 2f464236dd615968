/*
 * Exercises Receipt::write and Receipt::sha256 against real files in a temporary directory.
 * Writing places the receipt beside the staged file, under the same name plus a suffix, and
 * returns that path. The tests pin the text layout, that an invalid receipt leaves no file, and
 * that a receipt path coinciding with the source photo is refused.
 */
#include "queue/ReceiptWriter.h"
#include "ReceiptFixtures.h"
#include "engine/EngineTypes.h"
#include "platform/Files.h"
#include "queue/ReceiptError.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::queue;
namespace fs = std::filesystem;

TEST(ReceiptWriter, WritesPrettySortedEscapedBesideTheStagedFile) {
    testkit::TempDir dir;
    fs::path staged = dir / ".pelorin-op-1.tmp";
    fs::path target = Receipt::write(test::validReceipt(), staged);
    EXPECT_EQ(target, dir / ".pelorin-op-1.tmp.pelorinreceipt");
    std::string text = testkit::readText(target);
    EXPECT_NE(text.find("\"path\": \"\\/in\\/photo.png\""), std::string::npos) << text;
    // Keys are in byte order: after the shared "timing", the underscore (0x5F) sorts before "s"
    // (0x73).
    EXPECT_LT(text.find("\"timing_scope\""), text.find("\"timings\""));
    EXPECT_EQ(nlohmann::json::parse(text), test::validReceipt());
}

TEST(ReceiptWriter, RefusesAnInvalidReceiptAndWritesNothing) {
    testkit::TempDir dir;
    auto doc = test::validReceipt();
    doc["build_kind"] = "debug";
    EXPECT_THROW(Receipt::write(doc, dir / "staged.tmp"), Receipt::InvalidDocument);
    EXPECT_FALSE(fs::exists(dir / "staged.tmp.pelorinreceipt"));
}

TEST(ReceiptWriter, NeverReplacesTheSourcePhoto) {
    testkit::TempDir dir;
    // A source whose name is exactly where the receipt would go.
    fs::path source = dir / "staged.tmp.pelorinreceipt";
    testkit::writeText(source, "original pixels");
    auto doc = test::validReceipt();
    doc["source"]["path"] = source.string();
    try {
        Receipt::write(doc, dir / "staged.tmp");
        FAIL();
    } catch (const engine::SourceProtectionError& e) {
        EXPECT_STREQ(e.what(), "The original cannot be replaced. Choose a different output name.");
    }
    EXPECT_EQ(testkit::readText(source), "original pixels");

    // Also through a symbolic link to the source.
    fs::create_symlink(source, dir / "link.pelorinreceipt");
    fs::remove(source);
    testkit::writeText(source, "original pixels");
    // The recorded path now differs from the receipt's path but resolves to the same file, so
    // comparing path strings would not be enough.
    doc["source"]["path"] = (dir / "link.pelorinreceipt").string();
    EXPECT_THROW(Receipt::write(doc, dir / "staged.tmp"), engine::SourceProtectionError);
}

TEST(ReceiptWriter, Sha256) {
    testkit::TempDir dir;
    testkit::writeText(dir / "empty", "");
    EXPECT_EQ(Receipt::sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    testkit::writeText(dir / "abc", "abc");
    EXPECT_EQ(Receipt::sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file and a directory give no digest, unlike the empty file above, which has one.
    EXPECT_EQ(Receipt::sha256(dir / "missing"), std::nullopt);
    EXPECT_EQ(Receipt::sha256(dir.path()), std::nullopt);
}
