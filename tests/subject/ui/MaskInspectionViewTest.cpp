// The inspection view on a manual scheduler with its real worker: busy states, which rebuild
// runs and which result is shown, undo, the digest, the drawing of the four backgrounds.
#include "subject/ui/MaskInspectionView.h"

#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ui/SubjectUiTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::subject::ui {
namespace {

using test::Rig;
using test::value;

class MaskInspectionViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }

    // A 40 × 30 red photo whose mask covers the columns 10 … 19.
    std::unique_ptr<MaskInspectionView> makeView(ForegroundMask mask = test::columnsMask(40, 30, 10, 20)) {
        auto view = std::make_unique<MaskInspectionView>(test::solidPhoto(40, 30, 200, 30, 20), std::move(mask),
                                                         rig.environment());
        view->setBusyChanged([this](bool busy) { busyCalls.push_back(busy); });
        return view;
    }

    Rig rig;
    std::vector<bool> busyCalls;
};

TEST_F(MaskInspectionViewTest, BusyAtOnceAndTheFirstResultIsTheUnchangedMask) {
    const ForegroundMask vision = test::columnsMask(40, 30, 10, 20);
    auto view = makeView(vision);
    EXPECT_TRUE(view->isBusy());
    EXPECT_EQ(view->revision(), 1);
    EXPECT_EQ(view->size(), QSize(40, 30));
    EXPECT_TRUE(view->compositePreview().isNull());

    rig.pass(0.074);
    EXPECT_TRUE(view->isBusy()); // the delay has not passed yet
    rig.pass(0.001);
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(busyCalls, std::vector<bool>{false});
    EXPECT_EQ(view->mask(), vision);
    EXPECT_EQ(view->displayedRecord().featherPx, 0);
    EXPECT_EQ(view->displayedRecord().expandPx, 0);
    EXPECT_TRUE(view->displayedRecord().regionEdits.empty());
    EXPECT_EQ(view->correctionMs(), 1); // one rebuild, one step of the stepping clock
    ASSERT_FALSE(view->compositePreview().isNull());
    ASSERT_FALSE(view->whitePreview().isNull());
    ASSERT_FALSE(view->overlayPreview().isNull());
    ASSERT_FALSE(view->sourceImage().isNull());

    // The previews: cut-out transparent outside, the photo on white, the tint where the mask is.
    EXPECT_EQ(view->compositePreview().pixelColor(2, 2).alpha(), 0);
    EXPECT_TRUE(test::near(view->compositePreview().pixelColor(15, 5), QColor(200, 30, 20)));
    EXPECT_TRUE(test::near(view->whitePreview().pixelColor(2, 2), QColor(255, 255, 255)));
    EXPECT_TRUE(test::near(view->whitePreview().pixelColor(15, 5), QColor(200, 30, 20)));
    EXPECT_EQ(QColor::fromRgba(view->overlayPreview().pixel(15, 5)).alpha(), 107);
    EXPECT_EQ(QColor::fromRgba(view->overlayPreview().pixel(2, 5)).alpha(), 0);
    EXPECT_TRUE(test::near(view->sourceImage().pixelColor(0, 0), QColor(200, 30, 20), 0));
}

TEST_F(MaskInspectionViewTest, BrushEventsCloseTogetherCauseOneRebuildForTheLast) {
    auto view = makeView();
    rig.pass();
    const double before = view->correctionMs();
    busyCalls.clear();

    view->recordBrushEdit({3, 3});
    rig.pass(0.010);
    view->setIncludeMode(false);
    view->recordBrushEdit({30, 20});
    EXPECT_EQ(rig.scheduler->pendingCount(), 1u); // the first request was replaced
    rig.pass();
    EXPECT_EQ(view->correctionMs(), before + 1); // exactly one rebuild ran
    EXPECT_EQ(busyCalls, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(view->displayedRecord().regionEdits.size(), 2u);
    EXPECT_EQ(view->displayedRecord().regionEdits[0],
              (BackgroundRemovalMaskRecord::RegionEdit{"include", 0, 0, 36, 30}));
    EXPECT_EQ(view->displayedRecord().regionEdits[1],
              (BackgroundRemovalMaskRecord::RegionEdit{"exclude", 12, 2, 28, 28}));
    EXPECT_EQ(value(view->mask(), 5, 1), 255);  // included
    EXPECT_EQ(value(view->mask(), 15, 10), 0);  // include then exclude: the exclusion wins
    EXPECT_EQ(value(view->mask(), 11, 1), 255); // only the first square reaches here
}

TEST_F(MaskInspectionViewTest, SquaresOffTheMaskRecordNothingAndStayIdle) {
    auto view = makeView();
    rig.pass();
    busyCalls.clear();
    const long long revision = view->revision();
    for (QPointF p : {QPointF(40 + 18, 10), QPointF(-40, 10), QPointF(10, -18), QPointF(10, 48)}) {
        view->recordBrushEdit(p);
    }
    EXPECT_FALSE(view->isBusy());
    EXPECT_TRUE(busyCalls.empty());
    EXPECT_EQ(view->revision(), revision);
    EXPECT_TRUE(view->record().regionEdits.empty());
    EXPECT_EQ(view->historyCount(), 0u);
}

TEST_F(MaskInspectionViewTest, AResultAfterCancelIsNotShownButItsTimeCounts) {
    auto view = makeView();
    rig.pass();
    const double before = view->correctionMs();
    const ForegroundMask shown = view->mask();

    view->recordBrushEdit({3, 3});
    rig.scheduler->advance(platform::Seconds(0.075));
    rig.worker->sync([] {}); // the rebuild ran and sent its result, not yet delivered
    busyCalls.clear();
    view->cancelRebuild();
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(busyCalls, std::vector<bool>{false});
    test::settle();
    EXPECT_EQ(view->mask(), shown);
    EXPECT_TRUE(view->displayedRecord().regionEdits.empty());
    EXPECT_EQ(view->correctionMs(), before + 1);
    EXPECT_FALSE(view->isBusy());

    // The result shows the record it was derived from, even while a newer one is on its way.
    const MaskInspectionResult result = view->inspectionResult();
    EXPECT_EQ(result.receiptMask["region_edits"].size(), 0u);
    EXPECT_EQ(result.mask, shown);
}

TEST_F(MaskInspectionViewTest, AResultForAViewThatIsGoneChangesNothing) {
    auto view = makeView();
    rig.scheduler->advance(platform::Seconds(0.075));
    rig.worker->sync([] {});
    view.reset();
    test::settle(); // the posted result finds no view
    SUCCEED();
}

TEST_F(MaskInspectionViewTest, UndoResetAndHistory) {
    auto view = makeView();
    rig.pass();

    BackgroundRemovalMaskRecord record = view->record();
    record.featherPx = 3;
    view->setRecord(record);
    record.featherPx = 5;
    view->setRecord(record);
    view->recordBrushEdit({3, 3});
    EXPECT_EQ(view->historyCount(), 3u);

    view->resetCorrections();
    EXPECT_EQ(view->record().featherPx, 0);
    EXPECT_TRUE(view->record().regionEdits.empty());
    view->undoCorrection(); // undo after reset: the record from before the reset
    EXPECT_EQ(view->record().featherPx, 5);
    ASSERT_EQ(view->record().regionEdits.size(), 1u);
    view->undoCorrection();
    EXPECT_EQ(view->record().featherPx, 5);
    EXPECT_TRUE(view->record().regionEdits.empty());
    view->undoCorrection();
    EXPECT_EQ(view->record().featherPx, 3);
    view->undoCorrection();
    EXPECT_EQ(view->record().featherPx, 0);
    EXPECT_EQ(view->historyCount(), 0u);
    rig.pass();

    // Undo with no history starts nothing.
    busyCalls.clear();
    const long long revision = view->revision();
    view->undoCorrection();
    EXPECT_EQ(view->revision(), revision);
    EXPECT_EQ(rig.scheduler->pendingCount(), 0u);
    EXPECT_TRUE(busyCalls.empty());

    // An equal value is still a step and a rebuild.
    view->setRecord(view->record());
    EXPECT_EQ(view->historyCount(), 1u);
    EXPECT_TRUE(view->isBusy());
    EXPECT_EQ(view->revision(), revision + 1);
}

TEST_F(MaskInspectionViewTest, HistoryOfManyBrushEditsStaysLinear) {
    auto view = makeView();
    const int strokes = 1200;
    std::vector<std::vector<BackgroundRemovalMaskRecord::RegionEdit>> seen;
    for (int i = 0; i < strokes; ++i) {
        if (i % 300 == 0) seen.push_back(view->record().regionEdits);
        view->setBrushRadius(1 + i % 7);
        view->recordBrushEdit({double(i % 40), double(i % 30)});
    }
    BackgroundRemovalMaskRecord featherOnly = view->record();
    featherOnly.featherPx = 2;
    view->setRecord(featherOnly);
    EXPECT_EQ(view->historyCount(), std::size_t(strokes + 1));
    // Each edit is held once, however many records share it.
    EXPECT_EQ(view->storedEditCount(), std::size_t(strokes));

    view->undoCorrection();
    EXPECT_EQ(view->record().featherPx, 0);
    EXPECT_EQ(view->record().regionEdits.size(), std::size_t(strokes));
    for (int i = strokes; i > 0; --i) {
        if ((i - 1) % 300 == 0) EXPECT_EQ(view->record().regionEdits.size(), std::size_t(i));
        view->undoCorrection();
        if ((i - 1) % 300 == 0) EXPECT_EQ(view->record().regionEdits, seen[std::size_t((i - 1) / 300)]) << i;
    }
    EXPECT_TRUE(view->record().regionEdits.empty());
    rig.pass();
}

TEST_F(MaskInspectionViewTest, InspectionResultCarriesTheShownMaskAndItsDigest) {
    auto view = makeView();
    view->recordBrushEdit({3, 3});
    rig.pass();
    const MaskInspectionResult result = view->inspectionResult();
    EXPECT_EQ(result.mask, view->mask());
    EXPECT_EQ(result.receiptMask["resolved_mask_sha256"], BackgroundRemovalMaskRecord::maskSHA256(view->mask()));
    EXPECT_EQ(result.receiptMask["region_edits"][0]["w"], 36);
    EXPECT_EQ(result.maskMs, 4.5);
    EXPECT_GT(result.correctionMs, 0);
    EXPECT_GT(result.inspectionMs, 0);
}

TEST_F(MaskInspectionViewTest, OnlyAWellFormedMaskIsAccepted) {
    ForegroundMask broken = test::columnsMask(40, 30, 10, 20);
    broken.values.pop_back();
    EXPECT_THROW(MaskInspectionView(test::solidPhoto(40, 30, 1, 2, 3), broken, rig.environment()),
                 std::invalid_argument);
    EXPECT_THROW(MaskInspectionView(nullptr, test::columnsMask(4, 3, 0, 1), rig.environment()), std::invalid_argument);
}

TEST_F(MaskInspectionViewTest, AMaskOfAnotherSizeLeavesBothCompositesEmptyAndEndsBusy) {
    // Brush squares clip to the mask; the photo is larger.
    auto view = std::make_unique<MaskInspectionView>(test::solidPhoto(40, 30, 1, 2, 3), test::columnsMask(20, 15, 0, 5),
                                                     rig.environment());
    rig.pass();
    EXPECT_FALSE(view->isBusy());
    EXPECT_TRUE(view->compositePreview().isNull());
    EXPECT_TRUE(view->whitePreview().isNull());
    EXPECT_FALSE(view->overlayPreview().isNull());
    view->recordBrushEdit({38, 5}); // starts at the mask's right border
    EXPECT_FALSE(view->isBusy());
}

TEST_F(MaskInspectionViewTest, APhotoThatCannotBeCompositedStillShowsItsMask) {
    // An embedded profile nothing can read: the white composite throws and the cut-out cannot be
    // shown; the rebuild still sends its mask.
    const auto unreadable = engine::ColourSpace::embedded(engine::ColourSpace::Model::rgb, {1, 2, 3, 4});
    auto photo = engine::PixelImage::create(40, 30, 3, 8, false, unreadable, false, true);
    auto view = std::make_unique<MaskInspectionView>(std::make_shared<const engine::PixelImage>(std::move(photo)),
                                                     test::columnsMask(40, 30, 10, 20), rig.environment());
    view->setBusyChanged([this](bool busy) { busyCalls.push_back(busy); });
    view->recordBrushEdit({3, 3});
    rig.pass();
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(view->compositePreview().isNull());
    EXPECT_TRUE(view->whitePreview().isNull());
    EXPECT_FALSE(view->overlayPreview().isNull());
    EXPECT_EQ(view->displayedRecord().regionEdits.size(), 1u);
    EXPECT_EQ(value(view->mask(), 1, 1), 255);
    // Drawn, the backgrounds show their fill alone.
    view->setPreviewBackground(QStringLiteral("Black"));
    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(test::near(shot.pixelColor(int(15 * view->devicePixelRatioF()), int(5 * view->devicePixelRatioF())),
                           Qt::black));
}

TEST_F(MaskInspectionViewTest, PressAndDragRecordASquareEach) {
    auto view = makeView();
    view->show();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseMove(view.get(), QPoint(30, 12)); // a drag: the button is held
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 12));
    QTest::mouseMove(view.get(), QPoint(20, 10)); // moving without a button paints nothing
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(view->record().regionEdits.size(), 2u);
    EXPECT_EQ(view->record().regionEdits[0].x, 0);
    EXPECT_EQ(view->record().regionEdits[1].x, 12);
    rig.pass();
}

TEST_F(MaskInspectionViewTest, DrawsTheFourBackgrounds) {
    auto view = makeView();
    rig.pass();
    const auto shot = [&](const QString& background) {
        view->setPreviewBackground(background);
        return view->grab().toImage();
    };
    const qreal dpr = view->devicePixelRatioF();
    const auto at = [&](const QImage& image, int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    const QColor red(200, 30, 20), grey(170, 170, 170);

    const QImage overlay = shot("Mask overlay");
    EXPECT_TRUE(test::near(at(overlay, 2, 2), red));
    // Tint over the subject: (18, 88, 29) over 107/255 of red.
    const double a = 107 / 255.0;
    EXPECT_TRUE(test::near(at(overlay, 15, 5), QColor(int(18 + 200 * (1 - a) + 0.5), int(88 + 30 * (1 - a) + 0.5),
                                                      int(29 + 20 * (1 - a) + 0.5))));

    const QImage black = shot("Black");
    EXPECT_TRUE(test::near(at(black, 2, 2), Qt::black));
    EXPECT_TRUE(test::near(at(black, 15, 5), red));

    const QImage white = shot("White");
    EXPECT_TRUE(test::near(at(white, 2, 2), Qt::white));
    EXPECT_TRUE(test::near(at(white, 15, 5), red));

    // Cells counted from the lower-left: the bottom-left cell (rows 14 … 29 of 30) is grey.
    const QImage checker = shot("Checkerboard");
    EXPECT_TRUE(test::near(at(checker, 2, 29), grey));
    EXPECT_TRUE(test::near(at(checker, 2, 14), grey));
    EXPECT_TRUE(test::near(at(checker, 2, 13), Qt::white));
    EXPECT_TRUE(test::near(at(checker, 25, 29), Qt::white));
    EXPECT_TRUE(test::near(at(checker, 35, 29), grey));
    EXPECT_TRUE(test::near(at(checker, 35, 5), Qt::white));
    EXPECT_TRUE(test::near(at(checker, 15, 5), red));

    // Any other name: like White, but the transparent composite on white.
    const QImage other = shot("Sepia");
    EXPECT_TRUE(test::near(at(other, 2, 2), Qt::white));
    EXPECT_TRUE(test::near(at(other, 15, 5), red));
}

} // namespace
} // namespace pelorin::subject::ui

namespace pelorin::subject::ui {
namespace {

// A stroke (press, drags, release) records a square per event but is one undo step; a stroke
// that starts off the mask takes its step at its first recorded square.
TEST_F(MaskInspectionViewTest, AStrokeIsOneUndoStep) {
    auto view = makeView();
    view->show();
    rig.pass();
    const auto stroke = [&](std::vector<QPoint> points) {
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, points.front());
        for (std::size_t i = 1; i < points.size(); ++i) QTest::mouseMove(view.get(), points[i]);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, points.back());
    };
    view->setBrushRadius(2);
    stroke({{3, 3}, {8, 3}, {13, 3}, {18, 3}, {23, 3}});
    EXPECT_EQ(view->record().regionEdits.size(), 5u);
    EXPECT_EQ(view->historyCount(), 1u);
    stroke({{3, 20}, {8, 20}});
    EXPECT_EQ(view->historyCount(), 2u);
    view->undoCorrection();
    EXPECT_EQ(view->record().regionEdits.size(), 5u);
    view->undoCorrection();
    EXPECT_TRUE(view->record().regionEdits.empty());
    EXPECT_EQ(view->historyCount(), 0u);
    // Called directly (no stroke), each square is still its own step.
    view->recordBrushEdit({3, 3});
    view->recordBrushEdit({9, 3});
    EXPECT_EQ(view->historyCount(), 2u);
    rig.pass();
}

// The brush's square follows the pointer, drawn over every background, and goes when it leaves.
TEST_F(MaskInspectionViewTest, TheBrushOutlineFollowsThePointer) {
    auto view = makeView();
    view->show();
    rig.pass();
    view->setBrushRadius(5);
    const qreal dpr = view->devicePixelRatioF();
    const auto at = [&](const QImage& image, int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    const auto outline = [](QColor c) { return c == Qt::black || c == Qt::white; };
    for (const char* background : {"Mask overlay", "White", "Black", "Checkerboard"}) {
        view->setPreviewBackground(QString::fromLatin1(background));
        const QImage before = view->grab().toImage();
        // From elsewhere each time: a move to where the pointer already is delivers no event.
        QTest::mouseMove(view.get(), QPoint(70, 45));
        QTest::mouseMove(view.get(), QPoint(30, 15));
        const QImage hovering = view->grab().toImage();
        // The square's edge runs from (25, 10) to (34, 19), black under white dashes; inside it
        // and beyond it the preview is untouched.
        for (const QPoint p : {QPoint(25, 10), QPoint(34, 10), QPoint(25, 19), QPoint(34, 19), QPoint(25, 14)})
            EXPECT_TRUE(outline(at(hovering, p.x(), p.y()))) << background << " " << p.x() << "," << p.y();
        int differing = 0;
        for (int y = 11; y <= 18; ++y) differing += at(hovering, 30, y) != at(before, 30, y);
        EXPECT_EQ(differing, 0) << background;
        EXPECT_EQ(at(hovering, 37, 15), at(before, 37, 15)) << background;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view.get(), &leave);
        EXPECT_EQ(view->grab().toImage(), before) << background;
    }
}

} // namespace
} // namespace pelorin::subject::ui
