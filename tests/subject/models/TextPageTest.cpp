// The page tesseract reads: built by us row by row, it must be the page tesseract makes itself from
// the packed sRGB bytes it was given before, so every recognition reads what it read then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "subject/PixelConvert.h"
#include "subject/SubjectTestSupport.h"
#include "subject/TextCheck.h"
#include "subject/TextRecognizer.h"

namespace pelorin::subject {
namespace {

// Fills an image with a repeatable pattern in which neighbouring pixels, rows and channels differ,
// so a swapped channel or shifted row changes the bytes. At (0, 0) the samples start 0, 101, 202,
// and a fourth channel gets 47, so alpha varies too instead of staying opaque.
engine::PixelImage varied(int w, int h, int channels, int bits, bool alpha, engine::ColourSpace space) {
    auto img = engine::PixelImage::create(w, h, channels, bits, alpha, std::move(space));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const unsigned v = unsigned(x * 7 + y * 13 + c * 101) & 255u;
                const std::size_t i = std::size_t(x) * channels + c;
                if (bits == 16) {
                    // Multiplying by 257 spreads 0..255 over 0..65535, and the x term adds low
                    // bits that an 8-bit value could not supply. The cast wraps at the top: v =
                    // 255 with x = 5 gives 65540, stored as 4.
                    img.row16(y)[i] = std::uint16_t(v * 257u + unsigned(x % 200));
                } else {
                    img.row(y)[i] = std::uint8_t(v);
                }
            }
        }
    }
    return img;
}

// As the deleter of a unique_ptr, this ends the engine on every way out of the test, including the
// early returns of a skip or a failed ASSERT.
struct ApiEnd {
    void operator()(tesseract::TessBaseAPI* api) const {
        api->End();
        delete api;
    }
};

TEST(TextPage, IsThePageTesseractMakesFromPackedBytes) {
    std::unique_ptr<tesseract::TessBaseAPI, ApiEnd> api(new tesseract::TessBaseAPI());
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) GTEST_SKIP() << "tesseract English data";
    struct Case {
        std::string name;
        engine::PixelImage image;
    };
    // The cases vary sample depth, channel count, alpha and colour space, so each needs different
    // work to arrive at sRGB bytes.
    std::vector<Case> cases;
    cases.push_back({"sRGB, 8-bit", varied(301, 23, 3, 8, false, test::srgbSpace())});
    cases.push_back({"sRGB with alpha", varied(64, 9, 4, 8, true, test::srgbSpace())});
    cases.push_back({"sRGB, 16-bit", varied(97, 11, 3, 16, false, test::srgbSpace())});
    cases.push_back({"Display P3", varied(50, 30, 3, 8, false, engine::ColourSpace::displayP3())});
    cases.push_back({"grey", varied(33, 5, 1, 8, false, engine::ColourSpace{engine::ColourSpace::Model::grey})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.image.width(), h = c.image.height();
        const std::vector<std::uint8_t> packed = pixels::toSRGB8(c.image);
        // Three bytes a pixel and w * 3 a row, with no padding, even for the grey case.
        api->SetImage(packed.data(), w, h, 3, w * 3);
        // The engine keeps ownership of this Pix, so it is not destroyed here.
        Pix* theirs = api->GetInputImage();
        ASSERT_NE(theirs, nullptr);
        const TextRecognizer::Page ours = TextRecognizer::page(c.image);
        ASSERT_EQ(pixGetWidth(ours.get()), pixGetWidth(theirs));
        ASSERT_EQ(pixGetHeight(ours.get()), pixGetHeight(theirs));
        ASSERT_EQ(pixGetDepth(ours.get()), pixGetDepth(theirs));
        EXPECT_EQ(pixGetSpp(ours.get()), pixGetSpp(theirs));
        EXPECT_EQ(pixGetYRes(ours.get()), pixGetYRes(theirs));
        // Equal height and words per line keep the memcmp below inside both buffers, hence ASSERT.
        ASSERT_EQ(pixGetWpl(ours.get()), pixGetWpl(theirs));
        // Leptonica counts a row in 32-bit words: 301 words over 23 rows make 27692 bytes.
        const std::size_t bytes = std::size_t(pixGetWpl(theirs)) * 4 * std::size_t(h);
        EXPECT_EQ(std::memcmp(pixGetData(ours.get()), pixGetData(theirs), bytes), 0);
        // Clear drops the engine's image, so it must follow the last use of theirs.
        api->Clear();
    }
}

// Recognising an image it is handed frees its pixels and reads the same lines as recognising
// one it only borrows.
TEST(TextPage, AHandedImageIsReadTheSameAndReleased) {
    if (!TextCheck::textAvailability().isAvailable) GTEST_SKIP() << "tesseract English data";
    testkit::TempDir dir;
    const auto path = dir / "words.png";
    ASSERT_EQ(std::system(("convert -size 800x200 xc:white -font DejaVu-Sans -pointsize 48 -fill black -annotate "
                           "+40+120 'Quiet harbour 1984' '" +
                           path.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    auto image = TextCheck::decodedImage(path);
    ASSERT_TRUE(image);
    // Borrowing comes first, because the handed call leaves no pixels to read.
    const auto borrowed = TextCheck::recognize(*image);
    const auto handed = TextCheck::recognize(std::move(*image));
    ASSERT_TRUE(borrowed && handed);
    ASSERT_EQ(borrowed->size(), 3u);
    EXPECT_EQ(borrowed->front().text, "Quiet");
    EXPECT_EQ(*handed, *borrowed);
    // The optional still holds its moved-from image, so asking for a row is valid and null shows
    // the pixels are gone.
    EXPECT_EQ(image->row(0), nullptr);
}

} // namespace
} // namespace pelorin::subject
