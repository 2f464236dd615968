/*
 * Checks how a photo's size and pixels are reduced to a thumbnail, and how a thrown error becomes
 * the text to present.
 */
#include "window/PresentableError.h"
#include "window/Thumbnail.h"

#include "engine/EngineTypes.h"

#include <gtest/gtest.h>

namespace pelorin::window {
namespace {

TEST(ThumbnailTest, SizesNeverEnlargeAndKeepOnePixel) {
    EXPECT_EQ(Thumbnail::size(4000, 3000), std::make_pair(256, 192));
    EXPECT_EQ(Thumbnail::size(100, 50), std::make_pair(100, 50));
    // Scaling by 256/10000 would take the height to 0.0256, so the short side is held at 1.
    EXPECT_EQ(Thumbnail::size(10000, 1), std::make_pair(256, 1));
    EXPECT_EQ(Thumbnail::size(0, 0), std::make_pair(1, 1));
}

TEST(ThumbnailTest, AveragesAreasAndReadsSixteenBits) {
    auto image = engine::PixelImage::create(512, 2, 1, 16, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 512; ++x) image.row16(y)[x] = x % 2 ? 65535 : 0;
    auto thumb = Thumbnail::of(image);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 256);
    EXPECT_EQ(thumb->height(), 1);
    EXPECT_EQ(thumb->bitsPerComponent(), 8);
    // Each thumbnail pixel covers a 2 by 2 block of two 0s and two 65535s; their mean is 127.5 in
    // 8 bits, so 127 and 128 both pass, while copying one sample would give 0 or 255.
    for (int x = 0; x < 256; ++x) EXPECT_NEAR(thumb->row(0)[x], 128, 1) << x;
    EXPECT_FALSE(Thumbnail::of(engine::PixelImage()));
}

TEST(PresentableErrorTest, DescriptionAndSuggestion) {
    auto encode = PresentableError::from(std::make_exception_ptr(engine::EngineError::encode("/out/a.png")));
    ASSERT_TRUE(encode.recoverySuggestion);
    EXPECT_EQ(encode.informativeText(), encode.description + "\n\n" + *encode.recoverySuggestion);
    auto unreadable = PresentableError::from(std::make_exception_ptr(engine::EngineError::unreadable("/in/bad.jpg")));
    // Without a suggestion the text ends at the description, with no blank line after it.
    EXPECT_EQ(unreadable.informativeText(), unreadable.description);
    EXPECT_EQ(PresentableError::from(std::make_exception_ptr(std::runtime_error("plain"))).informativeText(), "plain");
}

} // namespace
} // namespace pelorin::window
