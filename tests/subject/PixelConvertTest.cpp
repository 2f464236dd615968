#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/WorkingSpace.h"
#include "subject/PixelConvert.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

// Every sample distinct enough that a row out of place or a band converted twice shows.
engine::PixelImage varied(int w, int h, int channels, int bits, bool alpha, engine::ColourSpace space,
                          bool premultiplied = false) {
    auto img = engine::PixelImage::create(w, h, channels, bits, alpha, std::move(space), premultiplied);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const unsigned v = unsigned(x * 7 + y * 13 + c * 101) ^ unsigned(y >> 3);
                const bool a = alpha && c == channels - 1;
                const unsigned sample = a ? (x % 3 == 0 ? 0u : 128u + (v & 127u)) : v;
                const std::size_t i = std::size_t(x) * channels + c;
                if (bits == 16) {
                    img.row16(y)[i] = std::uint16_t(sample * 257u);
                } else {
                    img.row(y)[i] = std::uint8_t(sample);
                }
            }
        }
        if (premultiplied) {
            // Premultiplied samples never exceed their alpha.
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = img.row(y) + std::size_t(x) * channels;
                for (int c = 0; c < channels - 1; ++c) p[c] = std::min(p[c], p[channels - 1]);
            }
        }
    }
    return img;
}

// The packing as it was done for the whole image at once: straight bytes for plain sRGB, else
// the whole image in linear light and each row encoded to sRGB.
std::vector<std::uint8_t> wholeImageSRGB8(const engine::PixelImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    auto linear = pixels::toLinearPremultiplied(image);
    if (!linear) return out;
    const engine::WorkingSpace::OutputConverter converter(engine::ColourSpace::sRGB(), 8, false);
    for (int y = 0; y < h; ++y) converter.convertRow(linear->row(y), w, out.data() + std::size_t(y) * w * 3);
    return out;
}

// The models and the text check read these bytes: converting a large image band by band (its
// linear floats would be four times its pixels) must give the bytes the whole-image conversion gave.
TEST(PackedSRGB, BandsGiveTheWholeImageConversion) {
    const engine::ColourSpace grey{engine::ColourSpace::Model::grey};
    struct Case {
        std::string name;
        engine::PixelImage image;
    };
    // 2048 wide: a band is 2048 rows, so 2085 rows are two bands, the second short.
    std::vector<Case> cases;
    cases.push_back(
        {"Display P3, 8-bit, two bands", varied(2048, 2085, 3, 8, false, engine::ColourSpace::displayP3())});
    cases.push_back({"Display P3, 16-bit with alpha", varied(300, 40, 4, 16, true, engine::ColourSpace::displayP3())});
    cases.push_back({"untagged grey", varied(300, 40, 1, 8, false, grey)});
    cases.push_back({"premultiplied sRGB", varied(300, 40, 4, 8, true, engine::ColourSpace::sRGB(), true)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = wholeImageSRGB8(c.image);
        EXPECT_TRUE(pixels::toSRGB8(c.image) == expected);

        // Every row once, top to bottom.
        int next = 0;
        bool same = true;
        const std::size_t rowBytes = std::size_t(c.image.width()) * 3;
        pixels::forEachSRGB8Row(c.image, [&](int y, const std::uint8_t* row) {
            EXPECT_EQ(y, next++);
            same = same && std::memcmp(row, expected.data() + std::size_t(y) * rowBytes, rowBytes) == 0;
        });
        EXPECT_EQ(next, c.image.height());
        EXPECT_TRUE(same);
    }
}

TEST(PackedSRGB, PlainSRGBRowsAreTheSamplesThemselves) {
    auto eight = varied(5, 3, 4, 8, true, test::srgbSpace());
    auto sixteen = varied(5, 3, 3, 16, false, test::srgbSpace());
    const auto a = pixels::toSRGB8(eight), b = pixels::toSRGB8(sixteen);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t o = (std::size_t(y) * 5 + x) * 3 + c;
                EXPECT_EQ(a[o], eight.row(y)[std::size_t(x) * 4 + c]); // alpha dropped, colour as stored
                const unsigned v = sixteen.row16(y)[std::size_t(x) * 3 + c];
                EXPECT_EQ(b[o], (v * 255u + 32767u) / 65535u);
            }
        }
    }
}

} // namespace
} // namespace pelorin::subject
