// The text check end to end: words drawn with ImageMagick, read by tesseract in the source
// and in its enlargement, an altered enlargement reported region by region.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "subject/OcrImageMemory.h"
#include "subject/SubjectTestSupport.h"
#include "subject/TextCheck.h"

#include <leptonica/allheaders.h>

namespace pelorin::subject {
namespace {

using namespace TextCheck;

bool draw(const std::filesystem::path& out, const std::string& first, const std::string& second, int scale) {
    const int w = 800 * scale, h = 300 * scale, pt = 48 * scale;
    std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                      " xc:white -font DejaVu-Sans -pointsize " + std::to_string(pt) + " -fill black";
    if (!first.empty())
        cmd += " -annotate +" + std::to_string(40 * scale) + "+" + std::to_string(90 * scale) + " '" + first + "'";
    if (!second.empty())
        cmd += " -annotate +" + std::to_string(40 * scale) + "+" + std::to_string(200 * scale) + " '" + second + "'";
    cmd += " '" + out.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

class TextCheck : public ::testing::Test {
protected:
    void SetUp() override {
        availability = textAvailability();
        if (!availability.isAvailable) GTEST_SKIP() << availability.reason;
        ASSERT_TRUE(draw(dir / "source.png", "PELORIN ENLARGES", "Quiet harbour 1984", 1)) << "ImageMagick";
        // The faithful enlargement: the source resampled to twice its size.
        std::string cmd = "convert '" + (dir / "source.png").string() + "' -filter Lanczos -resize 200% '" +
                          (dir / "export.png").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto decoded = decodedImage(dir / "source.png");
        ASSERT_TRUE(decoded);
        source = std::move(*decoded);
    }

    testkit::TempDir dir;
    CheckAvailability availability;
    engine::PixelImage source;
};

TEST_F(TextCheck, RecognisesWordsWithNormalisedBoxes) {
    auto lines = recognize(source);
    ASSERT_TRUE(lines);
    std::vector<std::string> words;
    for (const auto& l : *lines) words.push_back(l.text);
    EXPECT_EQ(words, (std::vector<std::string>{"PELORIN", "ENLARGES", "Quiet", "harbour", "1984"}));
    ASSERT_EQ(lines->size(), 5u);
    // Origin bottom-left: the first line sits higher (larger y) than the second.
    EXPECT_GT((*lines)[0].box.y, (*lines)[2].box.y);
    EXPECT_NEAR((*lines)[0].box.x, 40.0 / 800, 0.02);
    for (const auto& l : *lines) {
        EXPECT_GE(*l.confidence, decidingConfidence) << l.text;
        EXPECT_GT(l.box.w, 0.05);
        EXPECT_LE(l.box.maxX(), 1.0);
        EXPECT_GE(l.box.y, 0.0);
    }
}

TEST_F(TextCheck, FaithfulEnlargementHasNoDifferences) {
    auto outcome = textCheckOutcome(source, 1, dir / "export.png", availability);
    ASSERT_TRUE(outcome.regions) << outcome.reason.value_or("");
    EXPECT_TRUE(outcome.regions->empty());
}

TEST_F(TextCheck, AlteredAndRemovedWordsAreReported) {
    ASSERT_TRUE(draw(dir / "altered.png", "PELORIN ENLARGES", "Quiet harbor 1984", 2));
    ASSERT_TRUE(draw(dir / "removed.png", "", "Quiet harbour 1984", 2));

    auto altered = textCheckOutcome(source, 1, dir / "altered.png", availability);
    ASSERT_TRUE(altered.regions) << altered.reason.value_or("");
    ASSERT_EQ(altered.regions->size(), 1u);
    const TextRegion& changed = altered.regions->front();
    EXPECT_EQ(changed.sourceText, "harbour");
    EXPECT_EQ(changed.exportText, "harbor");
    EXPECT_TRUE(changed.sourceBox && changed.exportBox);

    auto removed = textCheckOutcome(source, 1, dir / "removed.png", availability);
    ASSERT_TRUE(removed.regions) << removed.reason.value_or("");
    ASSERT_EQ(removed.regions->size(), 2u);
    const TextRegion& lost = removed.regions->front();
    EXPECT_EQ(lost.text, "PELORIN");
    EXPECT_FALSE(lost.exportBox);
    EXPECT_FALSE(lost.exportText);

    EXPECT_EQ(textCheckOutcome(source, 1, dir / "missing.png", availability).reason, exportNotRead());
}

// The OCR engine's large buffers come from our allocator: a page big enough to use it (text and
// a photo's texture, 4× the drawn size) reads the same lines in the same boxes as through
// leptonica's own malloc.
TEST_F(TextCheck, LargePageReadsTheSameThroughEitherAllocator) {
    ASSERT_TRUE(draw(dir / "large.png", "PELORIN ENLARGES", "Quiet harbour 1984", 4));
    std::string cmd = "convert '" + (dir / "large.png").string() + "' \\( '" + testkit::samplePhoto("coffee").string() +
                      "' -resize 1200x400! \\) -geometry +1800+700 " + "-composite '" + (dir / "large.png").string() +
                      "'";
    if (std::filesystem::exists(testkit::samplePhoto("coffee"))) ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto page = decodedImage(dir / "large.png");
    ASSERT_TRUE(page);
    ASSERT_GE(std::size_t(page->width()) * page->height() * 4, OcrImageMemory::largeBytes);

    setPixMemoryManager([](std::size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    const auto plain = recognize(*page);
    OcrImageMemory::install();
    const auto ours = recognize(*page);
    ASSERT_TRUE(plain && ours);
    ASSERT_GE(plain->size(), 2u);
    EXPECT_EQ((*plain)[0].text, "PELORIN");
    EXPECT_EQ(*ours, *plain);
}

// A photo without words: tesseract reports blank lines over its texture, which must not
// count as text, or every photo would be flagged.
TEST(TextCheckPhoto, PhotoWithoutTextHasNoLinesAndNoDifferences) {
    const std::filesystem::path photo = testkit::samplePhoto("astronaut");
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "python3-skimage sample photos are not installed";
    auto availability = textAvailability();
    if (!availability.isAvailable) GTEST_SKIP() << availability.reason;
    auto source = decodedImage(photo);
    ASSERT_TRUE(source);
    auto lines = recognize(*source);
    ASSERT_TRUE(lines);
    for (const auto& l : *lines) {
        EXPECT_NE(l.text.find_first_not_of(" \t"), std::string::npos) << "blank line";
    }
    testkit::TempDir dir;
    std::string cmd = "convert '" + photo.string() + "' -filter Lanczos -resize 200% '" +
                      (dir / "export.png").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto outcome = textCheckOutcome(*source, 1, dir / "export.png", availability);
    ASSERT_TRUE(outcome.regions) << outcome.reason.value_or("");
    EXPECT_TRUE(outcome.regions->empty());
}

// tesseract reports an empty page on its own stderr ("Empty page!!"): nothing of it may reach the
// terminal of the program that ran the check.
TEST(TextCheckPhoto, AnEmptyPageLeavesTheTerminalQuiet) {
    auto availability = textAvailability();
    if (!availability.isAvailable) GTEST_SKIP() << availability.reason;
    auto blank = engine::PixelImage::create(320, 200, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < blank.height(); ++y) std::fill_n(blank.row(y), blank.rowBytes(), std::uint8_t(255));
    std::fflush(stderr);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int saved = ::dup(2);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[1]);
    const auto lines = recognize(blank);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string printed;
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->empty());
    EXPECT_EQ(printed, "");
}

} // namespace
} // namespace pelorin::subject
