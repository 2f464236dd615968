/*
 * Checks the fixed brand values, the hex colour parser, the choice of glyph, and the drawing of
 * the mark, the wordmark and the divider knob. Drawings are checked by sampling single pixels at
 * points where the design has a known colour or nothing at all. The mark has two designs, a small
 * one on 16 units and a large one on 1024, and several samples are placed where only one of them
 * paints.
 */
#include "ui/Brand.h"

#include "QtTestApp.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// Colours of a rendered mark are compared with a small tolerance for anti-aliasing.
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    // The worst single channel decides, and alpha counts as one, so a transparent pixel does not
    // pass for an opaque colour.
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                         << expected.name(QColor::HexArgb).toStdString();
}

// Takes a position in logical units and scales it to the image's device pixels, dropping any
// fraction.
QColor pixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(x * image.devicePixelRatio()),
                            static_cast<int>(y * image.devicePixelRatio()));
}

TEST(BrandTest, IdentityAndColours) {
    EXPECT_EQ(Brand::productName(), "Pelorin");
    EXPECT_EQ(Brand::buildKind(), "release");
    EXPECT_EQ(Brand::websiteURL().scheme(), "https");
    EXPECT_EQ(Brand::websiteURL().path(), "/");
    EXPECT_EQ(Brand::supportURL().scheme(), "mailto");
    EXPECT_EQ(Brand::ink(), QColor(25, 18, 15));
    EXPECT_EQ(Brand::cream(), QColor(255, 246, 236));
    EXPECT_EQ(Brand::rust(), QColor(180, 53, 10));
    EXPECT_EQ(Brand::tangerine(), QColor(255, 107, 44));
    EXPECT_EQ(Brand::marigold(), QColor(245, 165, 36));
}

TEST(BrandTest, HexColours) {
    struct Case {
        const char* text;
        QColor expected;
    };
    // The first character is dropped whatever it is, so "F5A524" is read as 5A524, which gives 05,
    // A5, 24 or (5, 165, 36). A sign is accepted, as "#+FF" shows, and text that does not parse
    // gives black.
    const Case cases[] = {
        {"#F5A524", QColor(245, 165, 36)},
        {"#", QColor(0, 0, 0)},
        {"#xyz", QColor(0, 0, 0)},
        {"F5A524", QColor(5, 165, 36)},
        {"#f5a524", QColor(245, 165, 36)},
        {"#+FF", QColor(0, 0, 255)},
        {"#-1", QColor(0, 0, 0)},
        {"#AB123456", QColor(0x12, 0x34, 0x56)}, // high bits ignored
        {"#123456789", QColor(0, 0, 0)},         // beyond 32 bits: does not parse
        {"", QColor(0, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(Brand::hex(c.text), c.expected) << c.text;
}

// Photo is the fallback: a missing or null identifier selects it too, while a suffix after the
// motion identifier still selects the movie glyph.
TEST(BrandTest, GlyphFollowsTheApplicationIdentifier) {
    EXPECT_EQ(Brand::markGlyphFor(QString("com.pelorin.motion")), Brand::MarkGlyph::movie);
    EXPECT_EQ(Brand::markGlyphFor(QString("com.pelorin.motion.beta")), Brand::MarkGlyph::movie);
    EXPECT_EQ(Brand::markGlyphFor(QString("com.pelorin.app")), Brand::MarkGlyph::photo);
    EXPECT_EQ(Brand::markGlyphFor(std::nullopt), Brand::MarkGlyph::photo);
    EXPECT_EQ(Brand::markGlyphFor(QString()), Brand::MarkGlyph::photo);
}

TEST(BrandTest, LargeMarkHasTheBrandColoursWhereTheDesignPutsThem) {
    test::app();
    // At 1024 and scale 1, pixel positions equal the large design's own units.
    const QImage mark = Brand::markImage(1024, 1, Brand::MarkGlyph::photo);
    ASSERT_EQ(mark.size(), QSize(1024, 1024));
    EXPECT_TRUE(near(pixel(mark, 259, 250), Brand::tangerine())); // top-left mosaic cell
    EXPECT_TRUE(near(pixel(mark, 640, 600), Brand::marigold()));  // bottom-right mosaic cell
    EXPECT_TRUE(near(pixel(mark, 150, 512), Brand::ink()));       // body
    EXPECT_TRUE(near(pixel(mark, 800, 800), Brand::ink()));       // handle
    EXPECT_TRUE(near(pixel(mark, 340, 364), Brand::ink()));       // sun
    EXPECT_EQ(pixel(mark, 10, 10).alpha(), 0);
    EXPECT_EQ(pixel(mark, 1000, 100).alpha(), 0);

    const QImage movie = Brand::markImage(1024, 1, Brand::MarkGlyph::movie);
    EXPECT_TRUE(near(pixel(movie, 164, 336), Brand::cream()));           // a perforation
    EXPECT_TRUE(near(pixel(movie, 370, 436), Brand::ink()));             // the play triangle
    // The same point is the sun in the photo mark. The expected colour lies about a third of the
    // way from tangerine to marigold: green has gone 19 of the 58 steps from 107 to 165.
    EXPECT_TRUE(near(pixel(movie, 340, 364), Brand::hex("#FC7E29"), 8)); // no sun: the mosaic shows
}

TEST(BrandTest, DesignSwitchesAtFortyPoints) {
    test::app();
    // The small design's body starts at 1.5/16 of the side, the large one's at 128/1024.
    const QImage small = Brand::markImage(39.9, 1, Brand::MarkGlyph::photo);
    const QImage large = Brand::markImage(40, 1, Brand::MarkGlyph::photo);
    // Column 4 tells the designs apart: the small body starts at 39.9 × 1.5/16, about 3.7, and the
    // large one at 40 × 128/1024 = 5. Exactly 40 already takes the large design.
    EXPECT_TRUE(near(small.pixelColor(4, 20), Brand::ink(), 10));
    EXPECT_EQ(large.pixelColor(4, 20).alpha(), 0);
}

TEST(BrandTest, TheIconDrawsTheDesignOfItsOwnSizeAtAnyDisplaySize) {
    test::app();
    // A 32-point mark shown at 64 is the 16-unit design scaled, not the 1024-unit design.
    const QImage shown = Brand::mark(32).pixmap(QSize(64, 64)).toImage();
    ASSERT_EQ(shown.size(), QSize(64, 64));
    // At 64 pixels the small body starts at 6 and the large one at 8, so column 7 is ink in one
    // and empty in the other.
    EXPECT_TRUE(near(shown.pixelColor(7, 32), Brand::ink(), 10));
    const QImage large = Brand::mark(64).pixmap(QSize(64, 64)).toImage();
    EXPECT_EQ(large.pixelColor(7, 32).alpha(), 0);
}

TEST(BrandTest, WordmarkRuns) {
    test::app();
    const StyledText word = Brand::wordmark(22, QFont::Bold, AppColor::fixed(QColor(1, 2, 3)));
    ASSERT_EQ(word.size(), 2u);
    EXPECT_EQ(word[0].text, "Pelor");
    EXPECT_EQ(word[1].text, "in");
    EXPECT_EQ(word[0].color->light(), QColor(1, 2, 3));
    EXPECT_EQ(word[1].color, AppColors::wordmarkTail());
    EXPECT_EQ(word[0].font, word[1].font);
    EXPECT_EQ(word[0].font->weight(), QFont::Bold);
    EXPECT_EQ(Brand::wordmark(11)[0].color, AppColors::wordmarkInk());
    EXPECT_EQ(Brand::wordmark(11)[0].font->weight(), QFont::DemiBold);
}

TEST(BrandTest, DividerKnob) {
    test::app();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the last check needs untouched pixels to be
    // transparent.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        Brand::drawHandle(painter, QRectF(0, 0, 40, 40));
    }
    EXPECT_TRUE(near(image.pixelColor(20, 0), Brand::cream(), 40));     // outer ring
    EXPECT_TRUE(near(image.pixelColor(9, 9), Brand::tangerine(), 25));  // face, top left
    EXPECT_TRUE(near(image.pixelColor(30, 30), Brand::marigold(), 25)); // face, bottom right
    EXPECT_TRUE(near(image.pixelColor(14, 20), Brand::ink(), 40));      // left chevron tip
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

} // namespace
} // namespace pelorin::ui
