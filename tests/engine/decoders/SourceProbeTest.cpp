// The header probe: fixture files of every format, unreadable files, damaged headers.
#include "engine/decoders/SourceProbe.h"

#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelorin::engine {
namespace {

namespace fs = std::filesystem;
using testkit::writeText;

// Compares what SourceProbe says about a file with a complete expected value, so a wrong size,
// depth, orientation or flag fails the test. This helper builds the value for a supported image,
// and three constants stand for the other outcomes: readable but unsupported, damaged, and not an
// image at all. The table tests write a file per case and then probe it, and the second one also
// asks for the stored size. The last test has no exact expectation for its broken files and checks
// only that a result claiming support is plausible.
SourceProbe image(int w, int h, int depth = 8, std::uint32_t orientation = 1) {
    return SourceProbe{true, true, w, h, depth, orientation, false};
}
// The fields that don't apply still take part in the comparison, so size 0 × 0, depth 8 and
// orientation 1 are what the probe must report for a file it can't use.
const SourceProbe unsupported{true, false, 0, 0, 8, 1, false};
const SourceProbe damaged{false, false, 0, 0, 8, 1, false};
// Differs from damaged in the last flag alone, which separates a file that isn't an image from an
// image that can't be read.
const SourceProbe stranger{false, false, 0, 0, 8, 1, true};

TEST(SourceProbeTest, ProbesFixtureFilesFromTheirHeaders) {
    testkit::TempDir dir;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
        SourceProbe expected;
    };
    using namespace testkit;
    // The inner lambda captures the fixture by value because it runs after this call has returned,
    // when the parameter no longer exists.
    auto png = [](ImageFixture fixture) { return [fixture](const fs::path& p) { writePng(p, fixture); }; };
    auto jpeg = [](ImageFixture fixture) { return [fixture](const fs::path& p) { writeJpeg(p, fixture); }; };
    auto tiff = [](ImageFixture fixture) { return [fixture](const fs::path& p) { writeTiff(p, fixture); }; };
    auto webp = [](ImageFixture fixture) { return [fixture](const fs::path& p) { writeWebP(p, fixture); }; };
    // Content decides, not the extension: an empty .jpg is a stranger, while a file with a valid
    // signature and a broken header is damaged. Orientation 6 swaps the sides (400 × 300 becomes
    // 300 × 400) and 3 keeps them. An animated PNG with a single frame counts as a still image.
    // 32-bit float is reported as depth 16, and 64-bit float is unsupported yet keeps its size.
    // The truncated JPEG is given its length of 10 because its fifth byte is zero, where a plain
    // literal would end.
    const std::vector<Case> cases = {
        {"notes.txt", [](auto& p) { writeText(p, "just some text\n"); }, stranger},
        {"empty.jpg", [](auto& p) { writeText(p, ""); }, stranger},
        {"one.gif", [](auto& p) { writeGif(p); }, unsupported},
        {"anim.png", png({.width = 8, .height = 8, .frames = 3}), unsupported},
        {"single-frame-apng.png", png({.width = 8, .height = 6, .frames = 1}), image(8, 6)},
        {"rgb.png", png({.width = 30, .height = 20}), image(30, 20)},
        {"deep.png", png({.width = 30, .height = 20, .depth = 16}), image(30, 20, 16)},
        {"turned.jpg", jpeg({.width = 400, .height = 300, .orientation = 6}), image(300, 400, 8, 6)},
        {"upside.jpg", jpeg({.width = 400, .height = 300, .orientation = 3}), image(400, 300, 8, 3)},
        {"plain.jpg", jpeg({.width = 40, .height = 30}), image(40, 30)},
        {"truncated.jpg", [](auto& p) { writeText(p, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)); }, damaged},
        {"garbage.png", [](auto& p) { writeText(p, std::string("\x89PNG\r\n\x1a\nxxxxxxxxxxxxxxxx", 24)); }, damaged},
        {"u16.tif", tiff({.width = 12, .height = 10, .depth = 16}), image(12, 10, 16)},
        {"float.tif", tiff({.width = 12, .height = 10, .depth = 32, .floating = true}), image(12, 10, 16)},
        {"double.tif", tiff({.width = 12, .height = 10, .depth = 64, .floating = true}),
         SourceProbe{true, false, 12, 10, 8, 1, false}},
        {"pages.tif", tiff({.width = 12, .height = 10, .frames = 2}), unsupported},
        {"still.webp", webp({.width = 24, .height = 16}), image(24, 16)},
        {"anim.webp", webp({.width = 24, .height = 16, .frames = 2}), unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.write(path);
        EXPECT_EQ(SourceProbe::probe(path), c.expected);
    }
    // A folder with an image's name and a path that doesn't exist both count as strangers, not as
    // damaged images.
    fs::create_directories(dir / "folder.jpg");
    EXPECT_EQ(SourceProbe::probe(dir / "folder.jpg"), stranger);
    EXPECT_EQ(SourceProbe::probe(dir / "missing.jpg"), stranger);
}

// The size a header states, however large, read without the image data (which these fixtures do
// not even hold): as stored, before any turn; nothing unless the file holds one image.
TEST(SourceProbeTest, StoredSizeIsTheHeadersAlone) {
    testkit::TempDir dir;
    using namespace testkit;
    using Size = std::optional<std::pair<long long, long long>>;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
        // Empty when the file holds no image or isn't a single still one. The turned JPEG shows
        // the difference from the probe: stored as 400 × 300, probed as 300 × 400.
        Size stored;
        SourceProbe probed;
    };
    // 100000 × 100000 is 10,000,000,000 pixels, more than 32 bits can count, yet the probe must
    // still call the file supported: the limit on decoding plays no part here.
    const std::vector<Case> cases = {
        {"big900.tif", [](auto& p) { writeHeaderOnlyTiff(p, 17320, 17320); }, Size{{17320, 17320}},
         image(17320, 17320)},
        {"huge.png", [](auto& p) { writeHeaderOnlyPng(p, 100000, 100000); }, Size{{100000, 100000}},
         image(100000, 100000)},
        {"turned.jpg", [](auto& p) { writeJpeg(p, {.width = 400, .height = 300, .orientation = 6}); }, Size{{400, 300}},
         image(300, 400, 8, 6)},
        {"pages.tif", [](auto& p) { writeTiff(p, {.width = 12, .height = 10, .frames = 2}); }, std::nullopt,
         unsupported},
        {"one.gif", [](auto& p) { writeGif(p); }, std::nullopt, unsupported},
        {"notes.png", [](auto& p) { writeText(p, "just some text\n"); }, std::nullopt, stranger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(dir / c.name);
        EXPECT_EQ(SourceProbe::storedSize(dir / c.name), c.stored);
        EXPECT_EQ(SourceProbe::probe(dir / c.name), c.probed);
    }
    EXPECT_EQ(SourceProbe::storedSize(dir / "missing.png"), std::nullopt);
}

TEST(SourceProbeTest, AFileThatMayNotBeReadIsUnreadableNotAStranger) {
    testkit::TempDir dir(testkit::TempDir::Reach::otherUsers);
    testkit::writeJpeg(dir / "locked.jpg", {.width = 8, .height = 8});
    // Takes read permission from the owner too. That alone would not stop root, which passes over
    // permission bits, so the probe runs in a restricted process.
    fs::permissions(dir / "locked.jpg", fs::perms::none);
    const fs::path locked = dir / "locked.jpg";
    // The comparison is made inside the callable and only its outcome comes back as a number: 0
    // for a match, 1 for anything else.
    EXPECT_EQ(testkit::inRestrictedProcess([&] { return SourceProbe::probe(locked) == damaged ? 0 : 1; }), 0);
}

TEST(SourceProbeTest, ProbesHeic) {
    testkit::TempDir dir;
    // Without an encoder there is no file to probe, so the test is skipped, not failed.
    if (!testkit::writeHeic(dir / "a.heic", {.width = 64, .height = 48})) GTEST_SKIP() << "no HEVC encoder";
    EXPECT_EQ(SourceProbe::probe(dir / "a.heic"), image(64, 48));
}

// Damaged and hostile headers: every prefix and scattered byte flips of each fixture must probe
// without crashing or hanging, and never as a supported image with an impossible size.
TEST(SourceProbeTest, TruncatedAndCorruptedHeadersAreHandled) {
    testkit::TempDir dir;
    using namespace testkit;
    writePng(dir / "a.png", {.width = 20, .height = 10, .depth = 16});
    writeJpeg(dir / "a.jpg", {.width = 20, .height = 10, .orientation = 6});
    writeTiff(dir / "a.tif", {.width = 20, .height = 10, .depth = 8});
    writeWebP(dir / "a.webp", {.width = 20, .height = 10});
    // A second WebP with three frames, so that damage also reaches the animated form of the
    // container.
    writeWebP(dir / "b.webp", {.width = 20, .height = 10, .frames = 3});
    writeGif(dir / "a.gif");
    for (const auto& name : {"a.png", "a.jpg", "a.tif", "a.webp", "b.webp", "a.gif"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testkit::readText(dir / name);
        // Hides the constant of the same name: from here on, damaged is the path of the file being
        // rewritten.
        const fs::path damaged = dir / ("damaged-" + std::string(name));
        auto check = [&](const std::string& content) {
            writeText(damaged, content);
            const SourceProbe p = SourceProbe::probe(damaged);
            // Being unreadable or unsupported is a fair answer to a broken file, so only a claim
            // of support is checked. Some flips leave the header intact, and then the file may
            // rightly still be supported.
            if (p.supportedFormat) {
                EXPECT_TRUE(p.readable);
                EXPECT_GE(p.width, 1);
                EXPECT_GE(p.height, 1);
            }
        };
        // Prefixes of 0, 13, 26 … bytes, up to 598 in a longer file. The first is the empty file.
        for (std::size_t n = 0; n < std::min<std::size_t>(bytes.size(), 600); n += 13) check(bytes.substr(0, n));
        // Offsets 0, 7, 14 … up to 399. Offset 0 hits the format's signature, and later ones reach
        // the fields behind it.
        for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 400); i += 7) {
            // A fresh copy each time, so that exactly one byte differs from the good file.
            std::string flipped = bytes;
            // The mask isn't zero, so the byte is sure to change, with four of its bits inverted:
            // 0x89 becomes 0x2C.
            flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
            check(flipped);
        }
    }
}

} // namespace
} // namespace pelorin::engine
