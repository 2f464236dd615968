// The canvas preview sheet on a real X server: what each mode previews, what Confirm hands
// over, Cancel and Escape, JPEG's fill, and suggested framing with and without the model.
#include "subject/ui/CanvasPreviewSheet.h"

#include "subject/CanvasComposer.h"
#include "subject/CanvasPreviewText.h"
#include "subject/SubjectAwareFraming.h"
#include "subject/SubjectTestSupport.h"
#include "subject/ui/SubjectUiTestSupport.h"
#include "ui/AppColors.h"
#include "ui/BusyBar.h"
#include "ui/ColorWell.h"
#include "ui/SegmentedControl.h"
#include "ui/SystemColors.h"
#include "ui/WindowTestKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace pelorin::subject::ui {
namespace {

using engine::ExportFormat;
using pelorin::ui::SegmentedControl;

// Opens the canvas preview sheet over a shown parent window, drives its widgets as a user would
// and compares what it previews with what it hands back. The helpers find widgets by object name
// in the sheet opened last, and read preview rectangles from a "pixels" property that counts image
// or canvas pixels, not screen pixels. Fake segmenters place a subject at a known fraction of the
// image, report the model missing, or hold a detection until the test releases it. The sheet's
// callback appends to the fixture's list, so an empty list means nothing was applied.
struct Confirmed {
    std::optional<Canvas> canvas;
    std::optional<Point> centre;
};

// A segmenter whose subject is a block around (cx, cy) of the image it is given, in that
// image's pixels; or one that reports the model missing.
ForegroundSegmenter subjectAt(double fx, double fy) {
    // The position is a fraction, so the fake suits an image of whatever size it is given: with fx
    // 0.5 a 100 px wide image has its subject at column 50, a 300 px one at column 150.
    return subject::test::fakeSegmenter([fx, fy](const engine::PixelImage& image) {
        const int w = image.width(), h = image.height();
        std::vector<float> v(std::size_t(w) * h, 0.0f);
        const int cx = int(fx * w), cy = int(fy * h);
        // The block is 5 × 5, two pixels either side of the centre. The bounds test keeps a
        // subject at an edge from writing outside the mask: at fx 0, columns -2 and -1 are
        // skipped.
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h) v[std::size_t(y) * w + x] = 1.0f;
        return subject::test::floatMask(w, h, v);
    });
}
ForegroundSegmenter missingModel() {
    return ForegroundSegmenter{{}, [] { return std::optional<std::string>("not installed"); }, {}};
}

// A segmenter that takes its time: each detection waits until the test lets one through, then
// finds the subject at (fx, fy) of the image.
struct SlowFramer {
    std::mutex mutex;
    // Serves both directions: a detection waits on it for leave to answer, and letOneThrough waits
    // on it for the answer. Hence notify_all, as waking a single waiter could wake the wrong side.
    std::condition_variable changed;
    // Running totals, guarded by the mutex and never reset. A detection may answer while allowed
    // is above answered, so leave given before the detection arrives isn't lost.
    int allowed = 0;
    int answered = 0;

    // The segmenter keeps a pointer to this framer, so the framer must outlive every detection it
    // holds up.
    ForegroundSegmenter segmenter(double fx, double fy) {
        const ForegroundSegmenter found = subjectAt(fx, fy);
        return subject::test::fakeSegmenter([this, found](const engine::PixelImage& image) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return allowed > answered; });
            ++answered;
            changed.notify_all();
            // The lock is held until the mask has been made, so letOneThrough, which needs it to
            // wake from its wait, can't return before the result exists.
            return found.scaledMask(image);
        });
    }
    // Lets one detection answer and waits until it has.
    void letOneThrough() {
        std::unique_lock<std::mutex> lock(mutex);
        // Compared with the total before this call, not with zero, so later calls wait too: the
        // second starts with answered at 1 and returns once it is 2.
        const int before = answered;
        ++allowed;
        changed.notify_all();
        changed.wait(lock, [&] { return answered > before; });
    }
};

class CanvasPreviewSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        parent = std::make_unique<QWidget>();
        parent->resize(900, 800);
        parent->show();
        test::waitShown(parent.get());
    }
    void TearDown() override {
        parent.reset();
        test::settle();
    }

    // A 100 × 80 source enlarged to 1000 × 800 unless said otherwise.
    QDialog* open(std::optional<Canvas> canvas, ExportFormat format = ExportFormat::png,
                  ForegroundSegmenter segmenter = missingModel(), int sourceW = 100, int sourceH = 80,
                  int resampledW = 1000, int resampledH = 800, std::optional<Point> centre = std::nullopt) {
        sheet = CanvasPreviewSheet::present(
            parent.get(), test::solidPhoto(sourceW, sourceH, 30, 90, 160), resampledW, resampledH, canvas, centre,
            format,
            [this](std::optional<Canvas> c, std::optional<Point> p) {
                applied.push_back({std::move(c), p});
            },
            segmenter);
        test::waitShown(sheet);
        // Opening on a framing may start a detection, so this waits for it and tests begin with a
        // settled sheet. A test that needs the busy state calls present itself.
        framed();
        return sheet;
    }
    // isVisible also needs the sheet itself to be shown and reads false before that, which is why
    // open waits for the sheet first and for the detection second.
    bool busy() const { return child<QWidget>("busyRow")->isVisible(); }
    // Waits until no subject is being sought.
    void framed() {
        EXPECT_TRUE(pelorin::ui::test::waitFor([this] { return !busy(); }));
    }
    // Gives null when no child has that name and type, and callers use the result unchecked, so
    // renaming a widget in the sheet breaks the tests.
    template <class T> T* child(const char* name) const { return sheet->findChild<T*>(QLatin1String(name)); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(name); }
    // Types into a field and ends the editing, as Tab would.
    void type(const char* name, const QString& text) {
        QLineEdit* f = field(name);
        // setText raises no editingFinished, so the signal is emitted by hand to make the sheet
        // take the text. Neither step needs the field to have focus or be visible.
        f->setText(text);
        emit f->editingFinished();
    }
    void choose(int segment) {
        auto* mode = child<SegmentedControl>("mode");
        // Segments are 0 for no canvas, 1 for exact, 2 for crop and 3 for subject-aware framing. A
        // click counts even on the segment already selected.
        QTest::mouseClick(mode->segment(segment), Qt::LeftButton);
    }
    QRect pixels(const char* name) const {
        QWidget* w = sheet->findChild<QWidget*>(QLatin1String(name));
        // A missing widget gives a null QRect, which equals none of the rectangles expected here,
        // so a preview that wasn't built fails its comparison instead of crashing.
        return w ? w->property("pixels").toRect() : QRect();
    }
    bool confirmEnabled() const { return child<QPushButton>("confirm")->isEnabled(); }
    // click does nothing on a disabled button, so calling this while Confirm is disabled checks
    // that nothing gets applied.
    void confirm() { child<QPushButton>("confirm")->click(); }

    std::unique_ptr<QWidget> parent;
    // Not owned: a closed sheet is deleted, so this pointer dangles from then on until open sets
    // it again.
    QDialog* sheet = nullptr;
    std::vector<Confirmed> applied;
};

TEST_F(CanvasPreviewSheetTest, ExactPadsOrSaysTheCanvasIsTooSmall) {
    open(Canvas{"exact", 1005, 800, Fill{"colour", "#102030"}, std::nullopt});
    EXPECT_EQ(child<SegmentedControl>("mode")->selectedSegment(), 1);
    // The canvas is 5 px wider than the image and 5 / 2 is cut to 2, so 2 px go to the left and 3
    // px to the right.
    EXPECT_EQ(pixels("imageRect"), QRect(2, 0, 1000, 800));
    EXPECT_EQ(child<pelorin::ui::ColorWell>("colourWell")->color(), QColor(0x10, 0x20, 0x30));
    EXPECT_FALSE(child<QLabel>("error")->isVisible());
    EXPECT_FALSE(child<QWidget>("cropColumn")->isVisible());
    EXPECT_TRUE(confirmEnabled());

    type("width", "999");
    auto* error = child<QLabel>("error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(),
              QString::fromUtf8("CANVAS-TOO-LARGE \u2014 the resampled image (1000\u00D7800) doesn\u2019t "
                                "fit inside the exact canvas (999\u00D7800)."));
    EXPECT_EQ(error->palette().color(QPalette::WindowText), pelorin::ui::SystemColors::red().resolve(error));
    EXPECT_FALSE(confirmEnabled());
    EXPECT_TRUE(sheet->findChildren<QWidget*>("imageRect").isEmpty());
    // Return is sent to the sheet, not to the button, so this checks that the keyboard path obeys
    // the same refusal as the disabled Confirm.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(sheet->isVisible());

    type("width", "1200");
    EXPECT_FALSE(error->isVisible());
    // (1200 - 1000) / 2 = 100 on each side; the height has nothing to spare, hence 0.
    EXPECT_EQ(pixels("imageRect"), QRect(100, 0, 1000, 800));
    QTest::keyClick(sheet, Qt::Key_Return);
    // An ASSERT, because the next lines index the list and would read past its end if nothing had
    // been applied.
    ASSERT_EQ(applied.size(), 1u);
    // The refused 999 leaves no trace, and the colour given at opening survives both edits.
    EXPECT_EQ(applied[0].canvas, (Canvas{"exact", 1200, 800, Fill{"colour", "#102030"}, std::nullopt}));
    EXPECT_EQ(applied[0].centre, std::nullopt);
}

TEST_F(CanvasPreviewSheetTest, CropOriginIsClampedIntoTheImage) {
    open(std::nullopt);
    EXPECT_EQ(child<SegmentedControl>("mode")->selectedSegment(), 0);
    EXPECT_FALSE(child<QWidget>("sizeRow")->isVisible());
    EXPECT_EQ(field("width")->text(), QStringLiteral("1000"));
    choose(2);
    EXPECT_EQ(field("x")->text(), QStringLiteral("0"));
    type("width", "400");
    type("height", "300");
    EXPECT_EQ(pixels("cropRect"), QRect(0, 0, 400, 300));
    // -10 is raised to 0, and 5000 below is lowered to 1000 - 400 = 600, the last column at which
    // a 400 px crop still ends inside the image.
    type("x", "-10");
    EXPECT_EQ(pixels("cropRect"), QRect(0, 0, 400, 300));
    type("x", "5000");
    EXPECT_EQ(pixels("cropRect"), QRect(600, 0, 400, 300));
    EXPECT_FALSE(child<QWidget>("fillRow")->isVisible());
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    // The clamped origin is confirmed, not the 5000 typed, and the crop's size appears twice, as
    // the canvas and in the rectangle. There is no fill, since a crop inside the image leaves
    // nothing to pad.
    EXPECT_EQ(applied[0].canvas, (Canvas{"crop", 400, 300, std::nullopt, CropRect{600, 0, 400, 300}}));
}

TEST_F(CanvasPreviewSheetTest, ACropLargerThanTheImageConfirmsTheImagesLength) {
    open(std::nullopt);
    choose(2);
    type("width", "1500");
    type("height", "300");
    // 1500 is cut to the image's 1000 while 300, which fits, is kept; the confirmed canvas below
    // follows the cut width, so canvas and rectangle agree.
    EXPECT_EQ(pixels("cropRect"), QRect(0, 0, 1000, 300));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].canvas, (Canvas{"crop", 1000, 300, std::nullopt, CropRect{0, 0, 1000, 300}}));
}

// Reopened on what was confirmed, the sheet shows it (mode, size, place, fill, framing centre) and
// Confirm, after Tab has passed through every field, hands it back unchanged: a confirmed region
// never moves on its own. A portrait photo turned upright and a wide one, crops against the right
// and bottom edges, a framing centre between pixels.
TEST_F(CanvasPreviewSheetTest, ReopenedOnWhatWasConfirmedConfirmsItUnchanged) {
    struct Case {
        const char* name;
        std::optional<Canvas> canvas;
        std::optional<Point> centre;
        int sourceW, sourceH, resampledW, resampledH;
    };
    // The sizes are whole multiples of the sources: 427 × 640 doubled and 451 × 300 times 4. The
    // edge crops touch the border exactly, 254 + 600 = 854, 480 + 800 = 1280 and 700 + 500 = 1200,
    // so clamping that is off by one would move them. Both framing centres lie nearer to an edge
    // than half the canvas, where the crop can't be centred on them.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, 427, 640, 854, 1280},
        {"exact, a colour", Canvas{"exact", 1000, 1400, Fill{"colour", "#1A7F3C"}, std::nullopt}, std::nullopt, 427,
         640, 854, 1280},
        {"exact, transparent", Canvas{"exact", 1900, 1300, Fill{"transparent", std::nullopt}, std::nullopt},
         std::nullopt, 451, 300, 1804, 1200},
        {"crop, portrait", Canvas{"crop", 600, 800, std::nullopt, CropRect{100, 200, 600, 800}}, std::nullopt, 427, 640,
         854, 1280},
        {"crop, landscape", Canvas{"crop", 1000, 800, std::nullopt, CropRect{300, 200, 1000, 800}}, std::nullopt, 451,
         300, 1804, 1200},
        {"crop at the right and bottom edges", Canvas{"crop", 600, 800, std::nullopt, CropRect{254, 480, 600, 800}},
         std::nullopt, 427, 640, 854, 1280},
        {"crop of the whole width at the bottom", Canvas{"crop", 1804, 500, std::nullopt, CropRect{0, 700, 1804, 500}},
         std::nullopt, 451, 300, 1804, 1200},
        {"framing, portrait", Canvas{"subject_aware", 600, 600, Fill{"colour", "#E8D0B0"}, std::nullopt},
         Point{100.5, 1100.25}, 427, 640, 854, 1280},
        {"framing, landscape, transparent",
         Canvas{"subject_aware", 1300, 1300, Fill{"transparent", std::nullopt}, std::nullopt}, Point{1700, 50}, 451,
         300, 1804, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applied.clear();
        // The subject lies elsewhere: seeking it again would move a confirmed framing.
        open(c.canvas, ExportFormat::png, subjectAt(0.5, 0.5), c.sourceW, c.sourceH, c.resampledW, c.resampledH,
             c.centre);
        const std::string mode = c.canvas ? c.canvas->mode : std::string();
        EXPECT_EQ(child<SegmentedControl>("mode")->selectedSegment(),
                  CanvasPreviewText::modeIndex(c.canvas ? std::optional<std::string>(mode) : std::nullopt));
        if (c.canvas) {
            EXPECT_EQ(field("width")->text(), QString::number(c.canvas->width));
            EXPECT_EQ(field("height")->text(), QString::number(c.canvas->height));
        }
        if (mode == "crop") {
            const CropRect& r = *c.canvas->cropRect;
            EXPECT_EQ(field("x")->text(), QString::number(r.x));
            EXPECT_EQ(field("y")->text(), QString::number(r.y));
            EXPECT_EQ(pixels("cropRect"), QRect(r.x, r.y, r.w, r.h));
        } else if (mode == "subject_aware") {
            // The fields show whole pixels, so 100.5 reads as 100 and 1100.25 as 1100, while the
            // sheet still holds the fractions.
            EXPECT_EQ(field("x")->text(), QString::number(int(c.centre->x)));
            EXPECT_EQ(field("y")->text(), QString::number(int(c.centre->y)));
            // Asked from the composer instead of written out, which ties the preview to the
            // placement CanvasComposer suggests for the same centre.
            const auto pl = CanvasComposer::suggestSubjectAwarePlacement(c.resampledW, c.resampledH, c.canvas->width,
                                                                         c.canvas->height, c.centre->x, c.centre->y);
            EXPECT_EQ(pixels("cropRect"), QRect(pl.cropX, pl.cropY, pl.cropW, pl.cropH));
        }
        // Ends the editing of each field with its own text. In the first framing case x reads 100,
        // and taking that at its word would move the centre from 100.5 to 100; an unchanged field
        // must leave the held value alone.
        for (const char* name : {"width", "height", "x", "y"}) type(name, field(name)->text());
        confirm();
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].canvas, c.canvas);
        EXPECT_EQ(applied[0].centre, c.centre);
    }
}

TEST_F(CanvasPreviewSheetTest, CropChosenAgainGoesToTheCorner) {
    open(Canvas{"crop", 400, 300, std::nullopt, CropRect{17, 23, 400, 300}});
    EXPECT_EQ(pixels("cropRect"), QRect(17, 23, 400, 300));
    // Opening keeps the stored origin (17, 23), but a click on Crop counts as choosing it afresh,
    // though it is already selected: the origin returns to the corner and the size stays.
    choose(2);
    EXPECT_EQ(pixels("cropRect"), QRect(0, 0, 400, 300));
}

TEST_F(CanvasPreviewSheetTest, JPEGPadsWithAColour) {
    open(Canvas{"exact", 1200, 900, Fill{"transparent", std::nullopt}, std::nullopt}, ExportFormat::jpeg);
    auto* transparent = child<QCheckBox>("transparent");
    EXPECT_FALSE(transparent->isEnabled());
    EXPECT_FALSE(transparent->isChecked());
    auto* note = child<QLabel>("fillNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QString::fromUtf8("JPEG can\u2019t carry transparency \u2014 padding needs a colour."));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    // White replaces the transparent fill without the user picking it, and the canvas size is
    // untouched.
    EXPECT_EQ(applied[0].canvas, (Canvas{"exact", 1200, 900, Fill{"colour", "#FFFFFF"}, std::nullopt}));
}

TEST_F(CanvasPreviewSheetTest, TransparentPaddingAndAPickedColour) {
    open(Canvas{"exact", 1200, 900, Fill{"transparent", std::nullopt}, std::nullopt});
    auto* transparent = child<QCheckBox>("transparent");
    EXPECT_TRUE(transparent->isChecked());
    EXPECT_FALSE(child<QLabel>("fillNote")->isVisible());
    transparent->click();
    auto* well = child<pelorin::ui::ColorWell>("colourWell");
    well->click();
    ASSERT_NE(well->dialog(), nullptr);
    well->dialog()->setCurrentColor(QColor(0x33, 0x66, 0x99));
    well->dialog()->accept();
    test::settle();
    // The picture covers the whole canvas, padding included, and not just the 1000 × 800 image.
    EXPECT_EQ(sheet->findChild<QWidget*>("canvasPicture")->property("pixels").toRect(), QRect(0, 0, 1200, 900));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].canvas->fill, (Fill{"colour", "#336699"}));
}

TEST_F(CanvasPreviewSheetTest, CancelEscapeAndTheWindowManagerNeverApplyNoneAppliesNothing) {
    for (int way = 0; way < 3; ++way) {
        open(Canvas{"exact", 1200, 900, std::nullopt, std::nullopt});
        // A QPointer turns null when its object is destroyed, so the check below tells a deleted
        // sheet from one merely hidden.
        QPointer<QDialog> watch(sheet);
        if (way == 0) child<QPushButton>("cancel")->click();
        else if (way == 1) QTest::keyClick(sheet, Qt::Key_Escape);
        else sheet->close();
        test::settle();
        EXPECT_TRUE(watch.isNull()) << way;
        EXPECT_TRUE(applied.empty()) << way;
    }
    open(Canvas{"exact", 1200, 900, std::nullopt, std::nullopt});
    choose(0);
    EXPECT_FALSE(child<QWidget>("previews")->isVisible());
    // Confirming None is not cancelling: the callback does run, with no canvas in it, where the
    // three ways above never called it.
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].canvas, std::nullopt);
    EXPECT_EQ(applied[0].centre, std::nullopt);
}

TEST_F(CanvasPreviewSheetTest, WithoutTheModelFramingCannotBeChosenOrConfirmed) {
    open(Canvas{"exact", 1200, 900, std::nullopt, std::nullopt});
    // A sheet opened in another mode offers no way into framing without the model. One opened on a
    // framing, as below, keeps its segment enabled and selected, so it still shows the mode it was
    // given, with the reason beside it.
    EXPECT_FALSE(child<SegmentedControl>("mode")->isSegmentEnabled(3));
    sheet->close();
    test::settle();

    open(Canvas{"subject_aware", 1200, 900, Fill{"colour", "#FFFFFF"}, std::nullopt});
    auto* mode = child<SegmentedControl>("mode");
    EXPECT_TRUE(mode->isSegmentEnabled(3));
    EXPECT_EQ(mode->selectedSegment(), 3);
    auto* reason = child<QLabel>("unavailable");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text().toStdString(), SubjectAwareFraming::unavailableReason());
    EXPECT_EQ(reason->palette().color(QPalette::WindowText), pelorin::ui::SystemColors::orange().resolve(reason));
    EXPECT_FALSE(child<QWidget>("positionRow")->isVisible());
    EXPECT_TRUE(child<QWidget>("cropBox")->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(child<QWidget>("canvasBox")->findChildren<QWidget*>().isEmpty());
    EXPECT_FALSE(confirmEnabled());
    confirm();
    EXPECT_TRUE(applied.empty());
    // Exact needs no model and 1200 × 900 holds the 1000 × 800 image, so Confirm comes back.
    choose(1);
    EXPECT_TRUE(confirmEnabled());
}

TEST_F(CanvasPreviewSheetTest, FramingCentresOnTheDetectedSubject) {
    // The subject at (150, 100) of a 300 × 200 source; the export enlarges to 1200 × 800.
    open(Canvas{"subject_aware", 600, 600, Fill{"colour", "#FFFFFF"}, std::nullopt}, ExportFormat::png,
         subjectAt(0.5, 0.5), 300, 200, 1200, 800);
    // Half of 1200 and half of 800: the centre counts pixels of the resampled image, four to each
    // of the source. The crop starts half its size before it, 600 - 300 = 300 and 400 - 300 = 100.
    EXPECT_EQ(field("x")->text(), QStringLiteral("600"));
    EXPECT_EQ(field("y")->text(), QStringLiteral("400"));
    EXPECT_EQ(pixels("cropRect"), QRect(300, 100, 600, 600));
    EXPECT_TRUE(child<QLabel>("framingNote")->isVisible());

    // Typed positions move the centre; text that is no number, or one beyond ±2^53, does not.
    type("x", "50.5");
    // 50.5 - 300 is below 0, so the crop stops at the left edge while the centre stays 50.5. Had
    // 1e300 been taken, the crop would have jumped to the right edge, at 600.
    EXPECT_EQ(pixels("cropRect"), QRect(0, 100, 600, 600));
    type("x", "1e300");
    EXPECT_EQ(pixels("cropRect"), QRect(0, 100, 600, 600));
    type("x", "nonsense");
    EXPECT_EQ(pixels("cropRect"), QRect(0, 100, 600, 600));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].canvas, (Canvas{"subject_aware", 600, 600, Fill{"colour", "#FFFFFF"}, std::nullopt}));
    // The centre keeps its fraction, and the two refused texts changed neither coordinate.
    EXPECT_EQ(applied[0].centre, (Point{50.5, 400}));
}

TEST_F(CanvasPreviewSheetTest, DetectedSubjectInCropMovesTheCropsCorner) {
    open(std::nullopt, ExportFormat::png, subjectAt(0.25, 0.75), 400, 400, 1000, 1000);
    choose(2);
    type("width", "300");
    type("height", "300");
    // In Crop the subject is sought on request. The click shows the busy row at once, and framed
    // relies on that: a row shown later would let it return before the detection had begun.
    child<QPushButton>("detect")->click();
    framed();
    // The subject's block centre (100, 300) of 400 → (250, 750) of 1000; the corner is clamped.
    EXPECT_EQ(field("x")->text(), QStringLiteral("250"));
    // The field keeps the 750 that was found, while the crop is held at 1000 - 300 = 700.
    EXPECT_EQ(field("y")->text(), QStringLiteral("750"));
    EXPECT_EQ(pixels("cropRect"), QRect(250, 700, 300, 300));
}

// The network takes seconds: meanwhile the sheet says what it does, offers Stop, and Confirm waits
// for a framing to confirm. Stop gives back a sheet to act on (framed on the image's centre) and
// the late result is dropped; a detection asked again frames on the subject.
TEST_F(CanvasPreviewSheetTest, FramingSaysItWorksWaitsToBeConfirmedAndStops) {
    // Each detection started below is matched by one letOneThrough, so none is left waiting when
    // this local is destroyed.
    SlowFramer framer;
    // Not through open, which would wait for the framing to end, and here it can't until the test
    // lets it.
    sheet = CanvasPreviewSheet::present(
        parent.get(), test::solidPhoto(100, 80, 30, 90, 160), 1000, 800,
        Canvas{"subject_aware", 400, 400, Fill{"colour", "#FFFFFF"}, std::nullopt}, std::nullopt, ExportFormat::png,
        [this](std::optional<Canvas> c, std::optional<Point> p) {
            applied.push_back({std::move(c), p});
        },
        framer.segmenter(0.25, 0.25));
    test::waitShown(sheet);
    ASSERT_TRUE(busy());
    EXPECT_EQ(child<QLabel>("busyText")->text(),
              QString::fromUtf8("Finding the subject with the on-device segmentation model\u2026"));
    EXPECT_NE(child<pelorin::ui::BusyBar>("busyBar"), nullptr); // of unknown length, never drawn full
    EXPECT_TRUE(child<QPushButton>("stop")->isVisible());
    EXPECT_FALSE(confirmEnabled());
    EXPECT_FALSE(field("x")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("detect")->isEnabled());
    confirm();
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(test::keepCaptured(sheet, "canvas-framing-busy"));

    child<QPushButton>("stop")->click();
    EXPECT_FALSE(busy());
    EXPECT_TRUE(confirmEnabled());
    EXPECT_TRUE(field("x")->isEnabled());
    EXPECT_EQ(pixels("cropRect"), QRect(300, 200, 400, 400)); // on the image's centre
    // Releases the stopped detection, which is still waiting, and settle gives its result time to
    // arrive. Without this the two checks below would pass merely for lack of a result.
    framer.letOneThrough();
    test::settle();
    EXPECT_EQ(field("x")->text(), QStringLiteral("500")); // the late subject is dropped
    EXPECT_EQ(field("y")->text(), QStringLiteral("400"));

    child<QPushButton>("detect")->click();
    EXPECT_TRUE(busy());
    EXPECT_FALSE(confirmEnabled());
    // letOneThrough returns as soon as the mask exists; framed then waits until the sheet has
    // taken it.
    framer.letOneThrough();
    framed();
    EXPECT_TRUE(confirmEnabled());
    EXPECT_EQ(field("x")->text(), QStringLiteral("250"));
    EXPECT_EQ(field("y")->text(), QStringLiteral("200"));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].centre, (Point{250, 200}));

    // Cancelled while it works: nothing is applied, and the late result finds no sheet.
    sheet = CanvasPreviewSheet::present(
        parent.get(), test::solidPhoto(100, 80, 30, 90, 160), 1000, 800, std::nullopt, std::nullopt, ExportFormat::png,
        [this](std::optional<Canvas> c, std::optional<Point> p) {
            applied.push_back({std::move(c), p});
        },
        framer.segmenter(0.25, 0.25));
    test::waitShown(sheet);
    choose(3);
    EXPECT_TRUE(busy());
    child<QPushButton>("cancel")->click();
    framer.letOneThrough();
    test::settle();
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(CanvasPreviewSheetTest, ACentreTypedOutsideTheImageIsHeldAtItsEdge) {
    open(Canvas{"subject_aware", 400, 400, Fill{"colour", "#FFFFFF"}, std::nullopt}, ExportFormat::png,
         subjectAt(0.5, 0.5));
    // 5000 is held at the image's width, 1000, and -30 at 0. The far edge itself is allowed, so a
    // centre may equal the width.
    type("x", "5000");
    type("y", "-30");
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].centre, (Point{1000, 0}));
    // What the sheet confirms, the export can frame.
    auto image = std::make_shared<const engine::PixelImage>(
        engine::PixelImage::create(1000, 800, 3, 8, false, engine::ColourSpace::sRGB(), false, true));
    // The same context serves as the confirmed and the current one, so the confirmation belongs to
    // the canvas being exported.
    const auto context = CanvasPreviewContext::current("/p.png#1", 1000, 800, applied[0].canvas, "png");
    const auto framed = CanvasComposer::apply(applied[0].canvas, image, CanvasConfirmation{context, applied[0].centre},
                                              context);
    // 1000 - 200 = 800 would run past the right edge and is held at 1000 - 400 = 600; 0 - 200 is
    // held at 0.
    EXPECT_EQ(framed.resolvedCropRect, (CropRect{600, 0, 400, 400}));
}

class CanvasPreviewSheetTestScreenshots : public CanvasPreviewSheetTest,
                                          public ::testing::WithParamInterface<pelorin::ui::ColorScheme> {};

TEST_P(CanvasPreviewSheetTestScreenshots, EachMode) {
    // Set before the sheet opens so that it is built in that scheme, and taken back at the end
    // because the override is static and would reach the tests run after this one.
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    test::settle();
    const QString scheme = GetParam() == pelorin::ui::ColorScheme::dark ? "dark" : "light";
    open(Canvas{"exact", 1200, 1000, Fill{"colour", "#E8D0B0"}, std::nullopt}, ExportFormat::jpeg);
    test::caughtUp(sheet);
    EXPECT_TRUE(test::keepCaptured(sheet, "canvas-exact-" + scheme));
    type("width", "999");
    test::caughtUp(sheet);
    EXPECT_TRUE(test::keepCaptured(sheet, "canvas-too-large-" + scheme));
    choose(2);
    type("width", "600");
    type("height", "500");
    type("x", "200");
    type("y", "100");
    test::caughtUp(sheet);
    const QImage crop = test::capture(sheet);
    test::keep(crop, "canvas-crop-" + scheme);
    EXPECT_TRUE(test::shows(sheet, crop, {"cropBox"}));
    // The crop column shows the photo: its colour inside the crop box.
    QWidget* box = child<QWidget>("cropBox");
    // The point is mapped to the sheet and then scaled to the screenshot's device pixels. At 0.2
    // px a pixel it is image pixel (500, 500), inside the crop from (200, 100) to (800, 600).
    const QPoint inside = box->mapTo(sheet, QPoint(100, 100)) * sheet->devicePixelRatioF();
    EXPECT_TRUE(test::near(crop.pixelColor(inside), QColor(30, 90, 160), 60));
    sheet->close();
    test::settle();
    open(Canvas{"subject_aware", 1200, 1200, Fill{"colour", "#E8D0B0"}, std::nullopt}, ExportFormat::png,
         subjectAt(0.3, 0.5));
    test::caughtUp(sheet);
    EXPECT_TRUE(test::keepCaptured(sheet, "canvas-framing-" + scheme));
    sheet->close();
    test::settle();
    open(Canvas{"subject_aware", 1200, 1200, Fill{"colour", "#FFFFFF"}, std::nullopt}, ExportFormat::png,
         missingModel());
    test::caughtUp(sheet);
    EXPECT_TRUE(test::keepCaptured(sheet, "canvas-framing-unavailable-" + scheme));
    sheet->close();
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
    test::settle();
}

// Makes one test for each scheme, with 0 for light and 1 for dark at the end of its name.
INSTANTIATE_TEST_SUITE_P(Schemes, CanvasPreviewSheetTestScreenshots,
                         ::testing::Values(pelorin::ui::ColorScheme::light, pelorin::ui::ColorScheme::dark));

} // namespace
} // namespace pelorin::subject::ui

namespace pelorin::subject::ui {
namespace {

// With the framing note shown (the sheet's tallest form), both preview boxes are drawn whole and
// Confirm is in view at the main window's default size.
TEST_F(CanvasPreviewSheetTest, PreviewsAreWholeAndTheButtonsInView) {
    // Resized before opening, so the sheet is laid out for this window and not for the fixture's
    // 900 × 800.
    parent->resize(1068, 688);
    test::settle();
    open(Canvas{"subject_aware", 1200, 1200, Fill{"colour", "#FFFFFF"}, std::nullopt}, ExportFormat::png,
         subjectAt(0.3, 0.5));
    test::caughtUp(sheet);
    ASSERT_TRUE(child<QLabel>("framingNote")->isVisible());
    for (const char* name : {"cropBox", "canvasBox"}) {
        QWidget* box = child<QWidget>(name);
        // visibleRegion leaves out what an ancestor clips, for example a scroll area, so it spans
        // the whole rectangle only when the box isn't cut off.
        EXPECT_EQ(box->visibleRegion().boundingRect(), box->rect()) << name;
    }
    for (const char* name : {"confirm", "cancel"})
        EXPECT_TRUE(pelorin::ui::test::inViewUnscrolled(sheet, child<QPushButton>(name))) << name;
}

// The previews' boxes end under their tallest picture: a wide photo leaves no empty band down to
// the buttons, a tall one keeps the whole 200 px.
TEST_F(CanvasPreviewSheetTest, ThePreviewsEndWhereTheirPicturesEnd) {
    struct Case {
        const char* name;
        int segment;
        int sourceW, sourceH, resampledW, resampledH;
        int tallest; // the tallest picture's height, in pixels of the screen
    };
    // The longer side is drawn 200 px long: 1804 × 1200 gives a height of 200 × 1200 / 1804 = 133,
    // and 1200 × 1804 the full 200.
    const Case cases[] = {
        {"a wide photo, padded", 1, 451, 300, 1804, 1200, 133},
        {"a wide photo, cropped", 2, 451, 300, 1804, 1200, 133},
        {"a tall photo, cropped", 2, 300, 451, 1200, 1804, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(std::nullopt, ExportFormat::png, missingModel(), c.sourceW, c.sourceH, c.resampledW, c.resampledH);
        choose(c.segment);
        test::caughtUp(sheet);
        int bottom = 0;
        for (const char* box : {"cropBox", "canvasBox"}) {
            QWidget* b = child<QWidget>(box);
            if (!b->isVisible()) continue;
            EXPECT_EQ(b->height(), c.tallest) << box;
            // The box's direct children are measured, mapped to the sheet so that they compare
            // with the buttons, and the lowest edge over both boxes counts.
            for (QWidget* picture : b->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                bottom = std::max(bottom, picture->mapTo(sheet, QPoint(0, picture->height())).y());
        }
        const int buttons = child<QPushButton>("confirm")->mapTo(sheet, QPoint(0, 0)).y();
        EXPECT_GT(bottom, 0);
        EXPECT_LE(buttons - bottom, 24); // the rows' spacing and the button's own margin, no band
        sheet->close();
        test::settle();
    }
}

// "Adjust the position above, or drag": a press or a drag in the crop column puts the framing
// centre under the pointer; in Crop the column only shows.
TEST_F(CanvasPreviewSheetTest, DraggingInTheCropColumnMovesTheFramingCentre) {
    // 1000 × 800 shown at 0.2 px a pixel: 200 × 160 at the box's top (y 0 … 160).
    open(Canvas{"subject_aware", 400, 400, Fill{"colour", "#FFFFFF"}, std::nullopt}, ExportFormat::png,
         subjectAt(0.5, 0.5));
    QWidget* box = child<QWidget>("cropBox");
    // 20 / 0.2 = 100 both ways; the press alone already moves the centre.
    QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(field("x")->text(), QStringLiteral("100"));
    EXPECT_EQ(field("y")->text(), QStringLiteral("100"));
    QTest::mouseMove(box, QPoint(150, 100));
    QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_EQ(field("x")->text(), QStringLiteral("750"));
    EXPECT_EQ(field("y")->text(), QStringLiteral("500"));
    // The centre is now 150 / 0.2 = 750 and 100 / 0.2 = 500, and the crop starts half its 400 px
    // before each.
    EXPECT_EQ(pixels("cropRect"), QRect(550, 300, 400, 400));
    // Beyond the picture the centre stays at the image's edge.
    QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(199, 190));
    // 199 / 0.2 = 995 is inside the width, but 190 / 0.2 = 950 lies below the picture and is held
    // at 800.
    EXPECT_EQ(field("x")->text(), QStringLiteral("995"));
    EXPECT_EQ(field("y")->text(), QStringLiteral("800"));
    confirm();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].centre, (Point{995, 800}));

    open(std::nullopt, ExportFormat::png, subjectAt(0.5, 0.5));
    choose(2);
    type("x", "10");
    // This press would set x to 750 if Crop listened to it, so the typed 10 shows that it was
    // ignored.
    QTest::mousePress(child<QWidget>("cropBox"), Qt::LeftButton, Qt::NoModifier, QPoint(150, 140));
    EXPECT_EQ(field("x")->text(), QStringLiteral("10"));
}

} // namespace
} // namespace pelorin::subject::ui
