// Both sheets on the sample photos with the real segmentation network, as a user meets them:
// a brush stroke and commit in the mask sheet, the four backgrounds on screen, and suggested
// framing of the cat. Slow (the network); skipped without the photos or the model.
#include "subject/ui/CanvasPreviewSheet.h"
#include "subject/ui/MaskInspectionSheet.h"

#include "subject/BackgroundRemoval.h"
#include "subject/CanvasComposer.h"
#include "subject/MaskInspection.h"
#include "subject/SubjectTestSupport.h"
#include "subject/ui/DisplayImage.h"
#include "subject/ui/SubjectUiTestSupport.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::subject::ui {
namespace {

// Opens each sheet under a shown parent, answers it with Return and compares what its callback
// delivers with values worked out here. The mask suite takes one Sample per photo; its points
// serve as photo pixels and as view positions alike, since the view shows the photo one to one.
// The framing suite takes a colour scheme and passes the confirmed centre on to the composer. The
// fixtures own the parent window and collect the callback's arguments, and a sheet has to be shown
// and finished with its background work before it is read or keyed.
struct Sample {
    const char* photo;
    QPoint subject;              // a pixel well inside the subject, visible without scrolling
    QPoint strokeFrom, strokeTo; // a stroke over background
};

class MaskInspectionPhotosTest : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override {
        test::app();
        parent = std::make_unique<QWidget>();
        parent->resize(1200, 900);
        parent->show();
        test::waitShown(parent.get());
    }
    // Runs while the members still exist, so a callback fired by closing a sheet here can still
    // append to `calls`.
    void TearDown() override {
        parent.reset();
        test::settle();
    }
    testkit::TempHome home;
    std::unique_ptr<QWidget> parent;
    // Held by the fixture: a sheet still open when a check fails is closed by TearDown.
    std::vector<std::pair<MaskInspectionResult, bool>> calls;
};

// Spins the event loop rather than blocking, so that work finishing elsewhere can report back to
// the view; false after 60 seconds.
bool waitIdle(MaskInspectionView* view) {
    return QTest::qWaitFor([view] { return !view->isBusy(); }, 60000);
}

TEST_P(MaskInspectionPhotosTest, BrushStrokeCommitAndTheFourBackgrounds) {
    PELORIN_REQUIRE_MODEL();
    const Sample sample = GetParam();
    auto loaded = subject::test::loadPhoto(subject::test::samplePhoto(sample.photo));
    if (!loaded) GTEST_SKIP() << "sample photos missing (python3-skimage)";
    auto photo = std::make_shared<const engine::PixelImage>(std::move(*loaded));
    // Kept unchanged as the baseline: the sheet starts from it, and the receipt's edits are
    // replayed on it at the end.
    const ForegroundMask vision = BackgroundRemoval::generateMask(*photo, 1);
    // Guards the sample points: the stroke proves something only if it starts on what the network
    // calls background.
    ASSERT_GT(test::value(vision, sample.subject.x(), sample.subject.y()), 200);
    ASSERT_LT(test::value(vision, sample.strokeFrom.x(), sample.strokeFrom.y()), 30);

    QDialog* sheet = MaskInspectionSheet::present(parent.get(), photo, vision, [this](MaskInspectionResult r, bool c) {
        calls.push_back({std::move(r), c});
    });
    ASSERT_NE(sheet, nullptr);
    test::waitShown(sheet);
    auto* view = sheet->findChild<MaskInspectionView*>("maskView");
    ASSERT_TRUE(waitIdle(view));

    // A stroke: press, three drag events, release.
    const QPoint a = sample.strokeFrom, b = sample.strokeTo;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, a);
    // Division rounds to the nearest pixel: from 420 to 440 the moves land on 427, 433 and 440.
    for (int i = 1; i <= 3; ++i) QTest::mouseMove(view, a + (b - a) * i / 3);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, b);
    // Press and three moves make four edits; the release adds none. They are recorded at once,
    // before the mask is rebuilt.
    ASSERT_EQ(view->record().regionEdits.size(), 4u);
    ASSERT_TRUE(waitIdle(view));

    // The four backgrounds as the screen shows them.
    auto* background = sheet->findChild<QComboBox*>("background");
    auto* scroll = sheet->findChild<QScrollArea*>("scroll");
    const QImage shown = displayImage(*photo).convertToFormat(QImage::Format_RGB32);
    const auto onScreen = [&](const QImage& shot, QPoint p) {
        // The capture is in device pixels while widget positions are logical, hence the scaling by
        // the pixel ratio.
        const QPoint at = view->mapTo(sheet, p) * sheet->devicePixelRatioF();
        return shot.pixelColor(at);
    };
    // A point scrolled out of the viewport would make the captures below read some other part of
    // the sheet.
    ASSERT_TRUE(scroll->viewport()->rect().contains(view->mapTo(scroll->viewport(), sample.subject)));
    const QString name = QString::fromUtf8(sample.photo);
    for (int i = 0; i < 4; ++i) {
        background->setCurrentIndex(i);
        // Setting the index from code does not emit `activated`, which Qt reserves for the user's
        // choice, so it is sent by hand.
        emit background->activated(i);
        test::caughtUp(sheet);
        const QImage shot = test::capture(sheet);
        test::keep(shot, "mask-" + name + "-" + background->currentText().toLower().replace(' ', '-'));
        const QColor subject = onScreen(shot, sample.subject);
        const QColor photoColour = shown.pixelColor(sample.subject);
        if (i == 0) {
            // The green tint over the photo where the mask is.
            const auto tint = MaskInspection::overlayPixel(
                std::uint8_t(test::value(view->mask(), sample.subject.x(), sample.subject.y())));
            // The tint is premultiplied, so its channels are added whole and the photo keeps the
            // rest: a tint alpha of 51 would leave it 1 - 51/255 = 0.8.
            const double k = 1 - tint[3] / 255.0;
            const QColor expected(int(std::lround(tint[0] + photoColour.red() * k)),
                                  int(std::lround(tint[1] + photoColour.green() * k)),
                                  int(std::lround(tint[2] + photoColour.blue() * k)));
            EXPECT_TRUE(test::near(subject, expected, 3)) << name.toStdString();
            // Matching the formula would also pass with an almost invisible tint; this demands one
            // that can be seen.
            EXPECT_GT(subject.green() - photoColour.green(), 20);
        } else {
            // The subject as the view's previews hold it: on white, or the cut-out over the
            // background (black, or the checkerboard's cell counted from the lower-left).
            const QPoint p = sample.subject;
            // Cells are 16 pixels, rows counted from the bottom. In a view 300 high, (200, 180)
            // gives row 119 / 16 = 7 and column 12; the sum 19 is odd, so the cell is 255.
            const int row = (view->height() - 1 - p.y()) / 16, column = p.x() / 16;
            const int under = i == 2 ? 0 : ((row + column) % 2 == 0 ? 170 : 255);
            const QRgb held = i == 1 ? view->whitePreview().pixel(p) : view->compositePreview().pixel(p);
            // The held colour is taken as premultiplied. `under` counts only where the preview's
            // alpha is below 255, so an opaque pixel ignores it.
            const double k = 1 - qAlpha(held) / 255.0;
            const QColor expected(int(std::lround(qRed(held) + under * k)), int(std::lround(qGreen(held) + under * k)),
                                  int(std::lround(qBlue(held) + under * k)));
            EXPECT_TRUE(test::near(subject, expected, 3)) << name.toStdString() << " background " << i;
            // Ties the result to the photo itself, not just to the view's own previews. The wider
            // tolerance allows for a mask slightly below 255 at this point.
            EXPECT_TRUE(test::near(subject, photoColour, 16)) << name.toStdString() << " background " << i;
        }
    }

    // Return commits, and the callback has run by the time the key click returns.
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].second);
    const MaskInspectionResult& result = calls[0].first;
    const nlohmann::json& edits = result.receiptMask["region_edits"];
    ASSERT_EQ(edits.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Squares of side 36 around each event, cut at the right border.
        const QPoint p = i == 0 ? a : a + (b - a) * int(i) / 3;
        // Left and top are not clamped here, so a sample stroke has to stay at least 18 pixels
        // from those borders. At x = 500 the square starts at 482, and a photo narrower than 518
        // shortens it.
        const int x = p.x() - 18, y = p.y() - 18;
        EXPECT_EQ(edits[i],
                  (nlohmann::json{
                      {"op", "include"}, {"x", x}, {"y", y}, {"w", std::min(36, photo->width() - x)}, {"h", 36}}));
    }
    EXPECT_EQ(result.receiptMask["resolved_mask_sha256"], BackgroundRemovalMaskRecord::maskSHA256(result.mask));
    BackgroundRemovalMaskRecord record;
    // Rebuilds the record from the receipt alone: replayed on the network's mask, it has to give
    // the committed mask exactly.
    for (const auto& e : edits) record.regionEdits.push_back({e["op"], e["x"], e["y"], e["w"], e["h"]});
    EXPECT_EQ(result.mask, record.apply(vision));
    // The time stays that of the network's run; the brush rebuilds do not replace it.
    EXPECT_EQ(result.maskMs, vision.generationMs);

    // The committed mask cuts the subject out, the painted background included.
    const engine::PixelImage cut = BackgroundRemoval::composite(*photo, result.mask, false, engine::ColourPolicy());
    // Reads the fourth byte of a pixel, which relies on the cut-out having four 8-bit channels.
    const auto alpha = [&](QPoint p) { return int(cut.row(p.y())[std::size_t(p.x()) * 4 + 3]); };
    EXPECT_GT(alpha(sample.subject), 200);
    // The network gave less than 30 here, so full opacity can only come from the brush.
    EXPECT_EQ(alpha(a), 255);
    // The right border at half height is out of the stroke's reach, so it shows that the
    // background is still removed.
    EXPECT_LT(alpha(QPoint(photo->width() - 1, photo->height() / 2)), 30);
    subject::test::dumpPNG(cut, std::string("sheet-") + sample.photo + "-cutout");
}

// The photo's name becomes the test's suffix, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Samples, MaskInspectionPhotosTest,
                         ::testing::Values(Sample{"astronaut", {260, 300}, {470, 60}, {500, 60}},
                                           Sample{"chelsea", {200, 180}, {420, 20}, {440, 20}}),
                         [](const auto& info) { return std::string(info.param.photo); });

// Runs the framing once per colour scheme; `applied` holds the canvas and the centre that the
// sheet hands back.
class CanvasPreviewPhotosTest : public ::testing::TestWithParam<pelorin::ui::ColorScheme> {
protected:
    void SetUp() override {
        test::app();
        // Set before any window exists, so that the parent and the sheet are built in the chosen
        // scheme.
        pelorin::ui::AppColors::setAppearanceOverride(GetParam());
        parent = std::make_unique<QWidget>();
        parent->resize(900, 800);
        parent->show();
        test::waitShown(parent.get());
    }
    void TearDown() override {
        parent.reset();
        // The override is static and would otherwise carry over into later tests.
        pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    std::unique_ptr<QWidget> parent;
    std::vector<std::pair<std::optional<Canvas>, std::optional<Point>>> applied;
};

TEST_P(CanvasPreviewPhotosTest, FramingCentresInsideTheCatAndTheExportFramesIt) {
    PELORIN_REQUIRE_MODEL();
    auto loaded = subject::test::loadPhoto(subject::test::samplePhoto("chelsea"));
    if (!loaded) GTEST_SKIP() << "sample photos missing (python3-skimage)";
    auto photo = std::make_shared<const engine::PixelImage>(std::move(*loaded));
    // The sheet is told the output is twice the photo's size, so the centre it returns is in
    // enlarged pixels.
    const int rw = photo->width() * 2, rh = photo->height() * 2;
    QDialog* sheet = CanvasPreviewSheet::present(
        parent.get(), photo, rw, rh, Canvas{"subject_aware", 400, 400, Fill{"colour", "#FFFFFF"}, std::nullopt},
        std::nullopt, engine::ExportFormat::png, [this](std::optional<Canvas> c, std::optional<Point> p) {
            applied.push_back({c, p});
        });
    // Has to come before the wait below: inside a window not yet shown, `isVisible()` is false for
    // the busy row too, and the wait would end at once.
    test::waitShown(sheet);
    // The network answers on a worker; Confirm waits for it.
    ASSERT_TRUE(
        pelorin::ui::test::waitFor([&] { return !sheet->findChild<QWidget*>("busyRow")->isVisible(); }, 120000));
    test::caughtUp(sheet);
    test::keep(test::capture(sheet), QStringLiteral("canvas-chelsea-framing-") +
                                         (GetParam() == pelorin::ui::ColorScheme::dark ? "dark" : "light"));
    // Sees whether the sheet deletes itself after the answer; `sheet` must not be used once events
    // have been settled.
    QPointer<QDialog> watch(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_TRUE(applied[0].second);
    const Point centre = *applied[0].second;
    test::settle();
    EXPECT_TRUE(watch.isNull());
    // The centre lies on the cat.
    const ForegroundMask mask = BackgroundRemoval::generateMask(*photo, 1);
    // Halving brings the centre back to the photo's pixels, where the mask was made.
    EXPECT_GT(test::value(mask, int(centre.x / 2), int(centre.y / 2)), 128);

    // The export frames the enlargement around it (nearest-neighbour 2× stands in for it).
    auto big = engine::PixelImage::create(rw, rh, photo->channels(), 8, photo->hasAlpha(), photo->colourSpace());
    // Each source pixel fills a 2 × 2 block: columns 4 and 5 both read column 2. Copying one byte
    // per channel fits the 8-bit image created above.
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            std::memcpy(big.row(y) + std::size_t(x) * big.channels(),
                        photo->row(y / 2) + std::size_t(x / 2) * photo->channels(), std::size_t(photo->channels()));
    auto image = std::make_shared<const engine::PixelImage>(std::move(big));
    const auto context = CanvasPreviewContext::current("chelsea.png#x", rw, rh, applied[0].first, "png");
    // The confirmation carries the same context the composer is given as the current one, so the
    // centre belongs to this very image, canvas and format.
    const auto framed = CanvasComposer::apply(applied[0].first, image, CanvasConfirmation{context, centre}, context);
    ASSERT_TRUE(framed.resolvedCropRect);
    const CropRect crop = *framed.resolvedCropRect;
    EXPECT_EQ(framed.image->width(), 400);
    EXPECT_EQ(framed.image->height(), 400);
    // A crop 400 wide cannot have its centre nearer than 200 to a border: a centre at 120 would
    // start it at -80, so 200 is expected. The clamp needs an enlarged image of at least 400 on
    // both sides; one pixel is left for rounding.
    EXPECT_LE(std::abs(crop.x + crop.w / 2.0 - std::clamp(centre.x, 200.0, rw - 200.0)), 1);
    EXPECT_LE(std::abs(crop.y + crop.h / 2.0 - std::clamp(centre.y, 200.0, rh - 200.0)), 1);
    subject::test::dumpPNG(*framed.image, "sheet-chelsea-framed");
}

INSTANTIATE_TEST_SUITE_P(Schemes, CanvasPreviewPhotosTest,
                         ::testing::Values(pelorin::ui::ColorScheme::light, pelorin::ui::ColorScheme::dark));

} // namespace
} // namespace pelorin::subject::ui
