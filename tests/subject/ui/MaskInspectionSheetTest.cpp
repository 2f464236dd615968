// The mask inspection sheet on a real X server: its sizes, the saved size, commit and the ways
// it is cancelled, and its controls. Run by ctest under xvfb-session (QT_QPA_PLATFORM=xcb).
#include "subject/ui/MaskInspectionSheet.h"

#include "platform/Settings.h"
#include "subject/MaskInspection.h"
#include "subject/ui/SubjectUiTestSupport.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

namespace pelorin::subject::ui {
namespace {

using test::Rig;

// Opens the mask inspection sheet on a small photo whose mask is a band of columns, works its
// controls and checks the result it reports. The sheet's environment comes from the rig, so
// rebuilding the mask waits until a test calls rig.pass(); before that the sheet is busy, after it
// the mask is ready. The callback records each result with a flag that is true for a commit and
// false for a cancel, and the tests count these records to show that a sheet reports once. Sizes
// go through the settings, which the size tests write or read directly.
class MaskInspectionSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        parent = std::make_unique<QWidget>();
        parent->resize(1200, 1000);
        parent->show();
        test::waitShown(parent.get());
    }
    void TearDown() override {
        // Done here while calls still exists. Members are destroyed in reverse order, so a parent
        // left to the destructor would go after calls, and a sheet closing with it would report
        // its cancel into a destroyed list.
        parent.reset();
        test::settle();
    }

    QDialog* open() {
        QDialog* sheet = MaskInspectionSheet::present(
            parent.get(), test::solidPhoto(64, 48, 40, 120, 200), test::columnsMask(64, 48, 16, 48),
            [this](MaskInspectionResult result, bool committed) {
                calls.push_back({std::move(result), committed});
            },
            rig.environment());
        // present gives null for a mask it refuses, so the wait is skipped and the test checks the
        // pointer.
        if (sheet) test::waitShown(sheet);
        return sheet;
    }
    template <class T> static T* child(QDialog* sheet, const char* name) {
        return sheet->findChild<T*>(QLatin1String(name));
    }

    // Declared first, so it is set up before the other members and removed after them.
    testkit::TempHome home;
    Rig rig;
    std::unique_ptr<QWidget> parent;
    std::vector<std::pair<MaskInspectionResult, bool>> calls;
};

TEST_F(MaskInspectionSheetTest, ScrollHeightFollowsTheScreen) {
    struct Case {
        double screen;
        int height;
    } cases[] = {{800, 340}, {1000, 420}, {500, 160}};
    for (const auto& c : cases) {
        // makeSheet is used instead of present so that the screen's height can be passed in. From
        // 500 to 800 the scroll area gains 180 px and from 800 to 1000 just 80, so its height
        // isn't a fixed share of the screen.
        MaskInspectionSheet::Built built =
            MaskInspectionSheet::makeSheet(parent.get(), test::solidPhoto(1600, 1200, 1, 2, 3),
                                           test::columnsMask(1600, 1200, 0, 10), QSize(1200, 1000), c.screen,
                                           *platform::Settings::standard(), rig.environment());
        built.sheet->show();
        test::waitShown(built.sheet);
        EXPECT_EQ(built.scroll->height(), c.height) << c.screen;
        EXPECT_GE(built.scroll->width(), 780);
        EXPECT_EQ(built.minContentSize.width(), 820);
        EXPECT_EQ(built.sheet->size(), built.minContentSize);
        EXPECT_EQ(built.sheet->windowTitle(), QString::fromUtf8("Inspect AI Mask \u2014 100%"));
        EXPECT_EQ(built.controls.size(), 9u);
        // This sheet was never closed, so it is deleted by hand; the pass that follows checks that
        // work left over from it does no harm once it is gone.
        delete built.sheet;
        rig.pass();
    }
}

TEST_F(MaskInspectionSheetTest, SavedSizeIsClampedAndNonsenseIsIgnored) {
    auto& defaults = *platform::Settings::standard();
    const auto build = [&](QSize parentContent) {
        return MaskInspectionSheet::makeSheet(parent.get(), test::solidPhoto(64, 48, 1, 2, 3),
                                              test::columnsMask(64, 48, 0, 10), parentContent, 800, defaults,
                                              rig.environment());
    };
    struct Case {
        std::optional<std::string> saved;
        bool counts;
    } cases[] = {{"{500, 300}", true}, {"{0, 500}", false}, {"garbage", false}, {std::nullopt, false}};
    // {500, 300} counts as a saved size although it is below the 820 px minimum width: reading
    // accepts it and building raises it. A zero side, text that is no size and a missing setting
    // give no size at all.
    for (const auto& c : cases) {
        if (c.saved) defaults.set(MaskInspection::sizeDefaultsKey, *c.saved);
        else defaults.remove(MaskInspection::sizeDefaultsKey);
        EXPECT_EQ(MaskInspectionSheet::savedContentSize(defaults).has_value(), c.counts) << c.saved.value_or("-");
        auto built = build(QSize(1200, 1000));
        // Too small or ignored: the sheet opens at its minimum.
        EXPECT_EQ(built.sheet->size(), built.minContentSize) << c.saved.value_or("-");
        delete built.sheet;
    }
    defaults.set(MaskInspection::sizeDefaultsKey, std::string("{1000, 2000}"));
    auto roomy = build(QSize(1200, 1000));
    EXPECT_EQ(roomy.sheet->size(), QSize(1000, 1000)); // the height is held at the parent's
    EXPECT_EQ(roomy.sheet->maximumSize(), QSize(1200, 1000));
    delete roomy.sheet;
    // A parent smaller than the minimum makes the maximum the minimum.
    auto cramped = build(QSize(600, 300));
    // The {1000, 2000} saved above still stands, so this also shows the minimum winning over a
    // saved size.
    EXPECT_EQ(cramped.sheet->maximumSize(), cramped.minContentSize);
    EXPECT_EQ(cramped.sheet->size(), cramped.minContentSize);
    delete cramped.sheet;
    rig.pass();
}

TEST_F(MaskInspectionSheetTest, ReturnWhileBusyDoesNothingThenCommits) {
    QDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* commit = child<QPushButton>(sheet, "commit");
    auto* status = child<QLabel>(sheet, "status");
    // The first mask is still waiting when the sheet opens, and stays so until rig.pass(), so the
    // refusal can be checked without a race.
    EXPECT_FALSE(commit->isEnabled());
    EXPECT_EQ(status->text(), QString::fromUtf8("Updating mask\u2026"));

    QTest::keyClick(sheet, Qt::Key_Return);
    commit->click(); // a disabled button does nothing either
    test::settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(calls.empty());

    rig.pass();
    EXPECT_TRUE(commit->isEnabled());
    EXPECT_EQ(status->text(), QStringLiteral("Mask ready"));
    QPointer<QDialog> watch(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].first.mask, test::columnsMask(64, 48, 16, 48));
    EXPECT_EQ(calls[0].first.maskMs, 4.5);
    test::settle();
    EXPECT_TRUE(watch.isNull()); // the sheet, its view and its closures are gone
    // A pass after the sheet is gone must bring no second report.
    rig.pass();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MaskInspectionSheetTest, EveryWayOfClosingMidRebuildCancelsOnceWithTheShownMask) {
    enum class Way { cancelButton, escape, windowManager, parentGoes };
    for (Way way : {Way::cancelButton, Way::escape, Way::windowManager, Way::parentGoes}) {
        calls.clear();
        // parentGoes leaves no parent behind, so a way tried after it needs a new one.
        if (!parent) {
            parent = std::make_unique<QWidget>();
            parent->resize(1200, 1000);
            parent->show();
            test::waitShown(parent.get());
        }
        QDialog* sheet = open();
        ASSERT_NE(sheet, nullptr);
        // The first mask has to be finished before the edit, so that there is a shown mask to hand
        // back and the rebuild interrupted is the stroke's.
        rig.pass();
        auto* view = child<MaskInspectionView>(sheet, "maskView");
        view->recordBrushEdit({20, 20}); // a rebuild is waiting
        ASSERT_TRUE(view->isBusy());
        switch (way) {
        case Way::cancelButton: child<QPushButton>(sheet, "cancel")->click(); break;
        case Way::escape: QTest::keyClick(sheet, Qt::Key_Escape); break;
        case Way::windowManager: sheet->close(); break;
        // No button or key is involved: destroying the parent takes the sheet with it, and the
        // cancel must still be reported.
        case Way::parentGoes: parent.reset(); break;
        }
        ASSERT_EQ(calls.size(), 1u) << int(way);
        EXPECT_FALSE(calls[0].second);
        // The stroke at (20, 20) is in neither the mask nor the receipt: both must describe the
        // same state, the last one shown.
        EXPECT_EQ(calls[0].first.mask, test::columnsMask(64, 48, 16, 48)) << int(way);
        EXPECT_EQ(calls[0].first.receiptMask["region_edits"].size(), 0u);
        // Gives the interrupted rebuild its chance to run; it must neither report again nor leave
        // work in the scheduler.
        rig.pass();
        test::settle();
        EXPECT_EQ(calls.size(), 1u) << int(way);
        EXPECT_EQ(rig.scheduler->pendingCount(), 0u);
    }
}

TEST_F(MaskInspectionSheetTest, SizeIsSavedOnCancel) {
    QDialog* sheet = open();
    // Larger than the minimum, because the sheet opens at the minimum and saving that would not
    // show that the resize was noticed.
    const QSize wider(sheet->minimumWidth() + 60, sheet->minimumHeight() + 20);
    sheet->resize(wider);
    test::settle();
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(platform::Settings::standard()->stringValue(MaskInspection::sizeDefaultsKey),
              MaskInspection::sizeText({double(wider.width()), double(wider.height())}));
    rig.pass();
}

TEST_F(MaskInspectionSheetTest, ControlsDriveTheViewAndUndoRestoresTheSliders) {
    QDialog* sheet = open();
    rig.pass();
    auto* view = child<MaskInspectionView>(sheet, "maskView");
    auto* brush = child<QSlider>(sheet, "brushSlider");
    auto* brushValue = child<QLabel>(sheet, "brushValue");
    auto* feather = child<QSlider>(sheet, "featherSlider");
    auto* featherValue = child<QLabel>(sheet, "featherValue");
    auto* expand = child<QSlider>(sheet, "expandSlider");

    EXPECT_EQ(brushValue->text(), QStringLiteral("18 px"));
    EXPECT_EQ(view->brushRadius(), 18);
    // The slider counts tenths of a pixel: 250 is a radius of 25 and 5 one of 0.5.
    brush->setValue(250);
    EXPECT_EQ(brushValue->text(), QStringLiteral("25.0 px"));
    EXPECT_EQ(view->brushRadius(), 25);
    EXPECT_FALSE(view->isBusy()); // the brush changes no record
    brush->setValue(5);
    EXPECT_EQ(brushValue->text(), QStringLiteral("0.5 px"));

    // Each value set is a step of its own, so these three lines give a history of 3, with feather
    // 3 and 7 kept apart.
    feather->setValue(3);
    feather->setValue(7);
    expand->setValue(-2);
    EXPECT_EQ(view->record().featherPx, 7);
    EXPECT_EQ(view->record().expandPx, -2);
    EXPECT_EQ(featherValue->text(), QStringLiteral("7 px"));
    EXPECT_EQ(view->historyCount(), 3u);

    // Undo takes back the latest step first, the expand, and the second undo returns the feather
    // from 7 to 3.
    child<QPushButton>(sheet, "undo")->click();
    EXPECT_EQ(expand->value(), 0);
    child<QPushButton>(sheet, "undo")->click();
    EXPECT_EQ(feather->value(), 3);
    EXPECT_EQ(featherValue->text(), QStringLiteral("3 px"));
    EXPECT_EQ(view->record().featherPx, 3);
    EXPECT_EQ(view->historyCount(), 1u); // setting the sliders back added no steps

    // Reset is itself a step, so the history grows from 1 to 2 instead of being emptied.
    child<QPushButton>(sheet, "reset")->click();
    EXPECT_EQ(feather->value(), 0);
    EXPECT_EQ(featherValue->text(), QStringLiteral("0 px"));
    EXPECT_EQ(view->historyCount(), 2u);

    auto* include = child<QCheckBox>(sheet, "includeCheckbox");
    include->click();
    EXPECT_FALSE(view->includeMode());
    auto* background = child<QComboBox>(sheet, "background");
    background->setCurrentIndex(3);
    // setCurrentIndex doesn't raise activated, which Qt keeps for a choice made by the user, so
    // the signal is emitted by hand.
    emit background->activated(3);
    EXPECT_EQ(view->previewBackground(), QStringLiteral("Checkerboard"));

    // Return is ignored while the mask is being rebuilt, so the changes above have to be worked
    // off first.
    rig.pass();
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].first.receiptMask["feather_px"], 0);
}

// Ctrl+Z in the sheet undoes the last correction, a whole brush stroke at a time, wherever the
// focus is (the view, a slider); with nothing to undo it changes nothing.
TEST_F(MaskInspectionSheetTest, CtrlZUndoesAWholeStroke) {
    QDialog* sheet = open();
    rig.pass();
    auto* view = child<MaskInspectionView>(sheet, "maskView");
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // One press and seven moves, x from 10 to 40 in steps of 5, record the 8 region edits expected
    // below; the release on the last point adds none. In the history they count as a single step.
    for (int x = 10; x <= 40; x += 5) QTest::mouseMove(view, QPoint(x, 5));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(40, 5));
    child<QSlider>(sheet, "featherSlider")->setValue(4);
    ASSERT_EQ(view->historyCount(), 2u);
    // The key goes to the slider first, then to the view and the sheet, so each place of focus is
    // tried. The feather is undone before the stroke, being the later step.
    QTest::keyClick(child<QSlider>(sheet, "featherSlider"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->record().featherPx, 0);
    EXPECT_EQ(child<QSlider>(sheet, "featherSlider")->value(), 0);
    EXPECT_EQ(view->record().regionEdits.size(), 8u);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(view->record().regionEdits.empty());
    QTest::keyClick(sheet, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->historyCount(), 0u);
    EXPECT_TRUE(sheet->isVisible());
    rig.pass();
}

TEST_F(MaskInspectionSheetTest, AMaskOfTheWrongLengthOpensNothing) {
    ForegroundMask broken = test::columnsMask(64, 48, 16, 48);
    // A 64 × 48 mask needs 3072 values, so 10 can't cover the photo.
    broken.values.resize(10);
    QDialog* sheet = MaskInspectionSheet::present(
        parent.get(), test::solidPhoto(64, 48, 1, 2, 3), broken,
        [this](MaskInspectionResult result, bool committed) {
            calls.push_back({std::move(result), committed});
        },
        rig.environment());
    EXPECT_EQ(sheet, nullptr);
    // No half-built dialog may stay under the parent, and the callback isn't run: the null pointer
    // is what tells the caller of the refusal.
    EXPECT_TRUE(parent->findChildren<QDialog*>().isEmpty());
    test::settle();
    EXPECT_TRUE(calls.empty());
}

class MaskInspectionSheetTestScreenshots : public MaskInspectionSheetTest,
                                           public ::testing::WithParamInterface<pelorin::ui::ColorScheme> {};

// The sheet in the scheme's palette, with the tinted mask and the checkerboard: the controls
// follow the scheme, the photo and its previews never do.
TEST_P(MaskInspectionSheetTestScreenshots, OverlayAndCheckerboard) {
    const bool dark = GetParam() == pelorin::ui::ColorScheme::dark;
    // Set before opening so that the sheet is built in the scheme; cleared at the end, after the
    // sheet has closed, because later tests share the override.
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    test::settle();
    const QString scheme = dark ? "dark" : "light";
    QDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    rig.pass();
    auto* view = child<MaskInspectionView>(sheet, "maskView");
    ASSERT_FALSE(view->isBusy());
    test::caughtUp(sheet);
    // Takes a point of the view to the sheet and then to device pixels, the units of the
    // screenshot.
    const auto at = [&](const QImage& shot, QPoint p) {
        return shot.pixelColor(view->mapTo(sheet, p) * sheet->devicePixelRatioF());
    };
    const QImage overlay = test::capture(sheet);
    test::keep(overlay, "mask-sheet-overlay-" + scheme);
    EXPECT_TRUE(test::shows(sheet, overlay));
    // Window background beside the controls, the tinted subject, the untinted background.
    const QColor window = overlay.pixelColor(2, 2);
    EXPECT_EQ(window.lightness() < 128, dark) << window.name().toStdString();
    const auto tint = MaskInspection::overlayPixel(255);
    // The tint's colours are added as they are and the photo is weakened by k, so the tint is
    // premultiplied by its alpha. With an alpha of 102, for example, k would be 0.6 and the
    // photo's red of 40 would add 24.
    const double k = 1 - tint[3] / 255.0;
    EXPECT_TRUE(test::near(at(overlay, QPoint(30, 20)),
                           QColor(int(std::lround(tint[0] + 40 * k)), int(std::lround(tint[1] + 120 * k)),
                                  int(std::lround(tint[2] + 200 * k))),
                           3));
    // Column 5 lies left of the mask's band, which starts at 16, so the photo's own colour must
    // show unchanged.
    EXPECT_TRUE(test::near(at(overlay, QPoint(5, 20)), QColor(40, 120, 200), 3));

    auto* background = child<QComboBox>(sheet, "background");
    background->setCurrentIndex(3);
    emit background->activated(3);
    test::caughtUp(sheet);
    const QImage checker = test::capture(sheet);
    test::keep(checker, "mask-sheet-checkerboard-" + scheme);
    // Outside the subject the checkerboard: the lower-left cell grey, the one right of it white.
    EXPECT_TRUE(test::near(at(checker, QPoint(5, 47)), QColor(170, 170, 170), 2));
    EXPECT_TRUE(test::near(at(checker, QPoint(60, 47)), QColor(255, 255, 255), 2));
    sheet->reject();
    test::settle();
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
    test::settle();
}

// Both schemes run the same checks, as separate tests.
INSTANTIATE_TEST_SUITE_P(Schemes, MaskInspectionSheetTestScreenshots,
                         ::testing::Values(pelorin::ui::ColorScheme::light, pelorin::ui::ColorScheme::dark));

} // namespace
} // namespace pelorin::subject::ui
