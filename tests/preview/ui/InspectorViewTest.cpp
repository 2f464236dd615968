// The inspector panel offscreen with QTest and a counter of its callbacks: size choices, fields,
// strength, format, the output line and the enabled states; setters call nothing.
#include "preview/ui/PreviewUiTestSupport.h"

#include "ui/SystemColors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <limits>
#include <map>

namespace pelorin::preview::ui {
namespace {

using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;

// Makes a photo of the given size in memory. The path is just a name, but its extension matters:
// the panel reads the source format from it, PNG by default and JPEG in the test that passes a
// .jpg path.
engine::SourceImage photo(int w, int h, std::string path = "/photos/holiday.png") {
    engine::SourceImage s;
    s.image = std::make_shared<const engine::PixelImage>(
        engine::PixelImage::create(w, h, 3, 8, false, engine::ColourSpace::sRGB(), false, true));
    s.path = std::move(path);
    return s;
}

// Holds a shown panel with a counter behind each callback. Tests compare the counts to prove that
// user actions report and that setters stay silent.
class InspectorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        // The expected texts contain numbers such as 4,000, whose grouping follows the default
        // locale. The setting applies to the whole process, so TearDown puts the C locale back for
        // other tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        panel = std::make_unique<InspectorView>();
        panel->resize(280, 900);
        panel->show();
        test::settle();
        // The callbacks are attached after the panel has been shown and settled, so anything that
        // happens during construction does not count.
        panel->onSizeChanged = [this] { ++calls["size"]; };
        panel->onFormat = [this](std::optional<ExportFormat> f) {
            ++calls["format"];
            lastFormat = f;
        };
        panel->onKeepProfile = [this](bool) { ++calls["keepProfile"]; };
        panel->onStripGPS = [this](bool) { ++calls["stripGPS"]; };
        panel->onSettings = [this] { ++calls["settings"]; };
        panel->onCanvas = [this] { ++calls["canvas"]; };
        panel->onMethod = [this](ResampleMethod m) {
            ++calls["method"];
            lastMethod = m;
        };
        panel->onEstimateStrength = [this](double s) {
            ++calls["strength"];
            lastStrength = s;
        };
        panel->onExport = [this] { ++calls["export"]; };
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    // Sums all counters. Reading a missing name with calls[...] adds it with 0, which leaves the
    // sum as it was.
    int total() const {
        int n = 0;
        for (const auto& [name, count] : calls) n += count;
        return n;
    }
    QString currentTitle(QComboBox* popup) const { return popup->currentText(); }

    std::unique_ptr<InspectorView> panel;
    std::map<std::string, int> calls;
    std::optional<ExportFormat> lastFormat;
    ResampleMethod lastMethod = ResampleMethod::exact;
    double lastStrength = 0;
};

TEST_F(InspectorViewTest, ANewPanelShowsItsDefaults) {
    // The buttons of the group have the ids 0, 1 and 2 for 2×, 4× and 8×.
    EXPECT_EQ(panel->scaleControl()->checkedId(), 1);
    EXPECT_EQ(panel->sizeMode(), SizeMode::x4);
    EXPECT_EQ(currentTitle(panel->exactSizePopup()), QStringLiteral("Exact size: Off"));
    // isHidden tells whether the row itself was hidden, whatever the state of its parents, so it
    // fits checks on single rows better than isVisible.
    EXPECT_TRUE(panel->sizeValueRow()->isHidden());
    EXPECT_TRUE(panel->boxRow()->isHidden());
    EXPECT_EQ(panel->sizeExplanation()->text(),
              QStringLiteral("Multiplies the photo's size; both sides grow by the same factor."));
    EXPECT_EQ(panel->method(), ResampleMethod::estimate);
    EXPECT_EQ(panel->methodNote()->text(), QStringLiteral("Adds AI-estimated detail."));
    EXPECT_FALSE(panel->estimateStrengthBlock()->isHidden());
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("50 %"));
    EXPECT_TRUE(panel->estimateSettings()->text().contains(
        QStringLiteral("Runs entirely on this computer — nothing is uploaded.")));
    EXPECT_EQ(currentTitle(panel->formatPopup()), QStringLiteral("Format: Same as source"));
    EXPECT_TRUE(panel->keepProfileCheck()->isChecked());
    EXPECT_TRUE(panel->stripGPSCheck()->isChecked());
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("Colour Settings…"));
    EXPECT_EQ(panel->canvasButton()->text(), QStringLiteral("Canvas…"));
    EXPECT_EQ(panel->exportButton()->text(), QStringLiteral("Export Full Resolution…"));
    EXPECT_TRUE(panel->dimsLabel()->text().isEmpty());
    EXPECT_EQ(total(), 0);
}

TEST_F(InspectorViewTest, ExactSizeChoicesAndBack) {
    QComboBox* popup = panel->exactSizePopup();
    popup->setFocus();
    QTest::keyClick(popup, Qt::Key_Down); // past the separator to "Longest side"
    EXPECT_EQ(currentTitle(popup), QStringLiteral("Longest side"));
    EXPECT_EQ(calls["size"], 1);
    // QButtonGroup returns −1 when no button is checked. An exact size and a quick factor exclude
    // each other, so choosing one has to clear the other.
    EXPECT_EQ(panel->scaleControl()->checkedId(), -1);
    EXPECT_EQ(panel->sizeMode(), SizeMode::longEdge);
    EXPECT_FALSE(panel->sizeValueRow()->isHidden());
    EXPECT_EQ(panel->sizeUnitLabel()->text(), QStringLiteral("px"));
    EXPECT_TRUE(panel->boxRow()->isHidden());
    EXPECT_EQ(panel->sizeExplanation()->text(),
              QStringLiteral("Makes the longest side this many pixels; the other side follows."));

    // A pixel mode to another keeps the value.
    QTest::keyClicks(panel->sizeValueField(), QStringLiteral("4000"));
    // One call came from the menu and four from the typed digits, since each key press is an edit
    // of its own.
    EXPECT_EQ(calls["size"], 5); // every edit reports
    QTest::keyClick(popup, Qt::Key_Down);
    EXPECT_EQ(panel->sizeMode(), SizeMode::width);
    // Longest side and width are both in pixels, so 4000 still makes sense and is kept. The change
    // from percent to pixels in the next test empties the field instead.
    EXPECT_EQ(panel->sizeValueField()->text(), QStringLiteral("4000"));
    EXPECT_DOUBLE_EQ(panel->sizeValue(), 4000);

    QTest::keyClick(popup, Qt::Key_Home); // "Exact size: Off": the last quick factor again
    EXPECT_EQ(currentTitle(popup), QStringLiteral("Exact size: Off"));
    EXPECT_EQ(panel->scaleControl()->checkedId(), 1);
    EXPECT_EQ(panel->sizeMode(), SizeMode::x4);
    // Seven calls so far: three menu choices and four digits. Going back to "Off" counts as a size
    // change because the mode becomes 4× again.
    EXPECT_EQ(calls["size"], 7);
    EXPECT_EQ(total(), 7);

    QTest::mouseClick(panel->scaleControl()->button(2), Qt::LeftButton);
    EXPECT_EQ(panel->sizeMode(), SizeMode::x8);
    EXPECT_EQ(calls["size"], 8);
}

TEST_F(InspectorViewTest, PercentAppearsOnDemandAndAUnitChangeEmptiesTheValue) {
    // The arguments are the mode, the single value, and the width and height of the box; modes
    // that do not use a value get 0.
    panel->setSize(SizeMode::percent, 150.5, 0, 0);
    EXPECT_EQ(total(), 0);
    QComboBox* popup = panel->exactSizePopup();
    // The usual 6 rows plus a separator and the percent row, which are added when the mode is
    // first needed.
    EXPECT_EQ(popup->count(), 8);
    EXPECT_EQ(currentTitle(popup), QStringLiteral("Enlarge by %"));
    EXPECT_EQ(panel->sizeValueField()->text(), QStringLiteral("150.5"));
    EXPECT_EQ(panel->sizeUnitLabel()->text(), QStringLiteral("%"));
    EXPECT_EQ(panel->scaleControl()->checkedId(), -1);
    panel->setSize(SizeMode::percent, 200, 0, 0);
    EXPECT_EQ(popup->count(), 8); // added once

    popup->setFocus();
    // The key skips the separator above the percent row, so one press reaches "Fit within".
    QTest::keyClick(popup, Qt::Key_Up); // from percent up to "Fit within"
    EXPECT_EQ(panel->sizeMode(), SizeMode::boundingBox);
    EXPECT_TRUE(panel->sizeValueField()->text().isEmpty()); // % → px empties the value
    QTest::keyClick(popup, Qt::Key_Up);
    EXPECT_EQ(panel->sizeMode(), SizeMode::height);
    QTest::keyClicks(panel->sizeValueField(), QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(panel->sizeValue(), 0); // unreadable text counts as 0 and still reports
    // Two menu steps and three typed letters. The two setSize calls above add nothing.
    EXPECT_EQ(calls["size"], 5);
}

TEST_F(InspectorViewTest, BoundingBoxFields) {
    // Box sides are shown as whole pixels, so 1920.4 reads 1920, and a side of 0 is shown as an
    // empty field and not as "0". That is why the typed 1080 below is the whole text.
    panel->setSize(SizeMode::boundingBox, 0, 1920.4, 0);
    EXPECT_EQ(panel->boxWidthField()->text(), QStringLiteral("1920"));
    EXPECT_TRUE(panel->boxHeightField()->text().isEmpty());
    EXPECT_FALSE(panel->boxRow()->isHidden());
    EXPECT_FALSE(panel->boxNote()->isHidden());
    EXPECT_TRUE(panel->sizeValueRow()->isHidden());
    EXPECT_EQ(total(), 0);
    QTest::keyClicks(panel->boxHeightField(), QStringLiteral("1080"));
    EXPECT_DOUBLE_EQ(panel->boxHeight(), 1080);
    // One call for each of the four digits; filling in the box through the setter made none.
    EXPECT_EQ(calls["size"], 4);
    panel->setSize(SizeMode::x2, 0, 0, 0);
    EXPECT_EQ(panel->scaleControl()->checkedId(), 0);
    EXPECT_EQ(currentTitle(panel->exactSizePopup()), QStringLiteral("Exact size: Off"));
}

TEST_F(InspectorViewTest, StrengthLabelFollowsAndTheCallbackComesOnRelease) {
    // The setter applies the same limits as the tile keys: 0.05 is raised to 10 %, and NaN counts
    // as full strength.
    panel->setEstimateStrength(0.05);
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("10 %"));
    EXPECT_EQ(panel->estimateStrengthSlider()->value(), 10);
    panel->setEstimateStrength(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("100 %"));
    EXPECT_EQ(total(), 0);

    QSlider* slider = panel->estimateStrengthSlider();
    // Marking the slider as held down imitates a drag. The label must follow each position, while
    // the callback waits for the release, so that a drag does not start a new rendering at every
    // step.
    slider->setSliderDown(true);
    slider->setSliderPosition(37);
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("37 %"));
    slider->setSliderPosition(0);
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("10 %"));
    EXPECT_EQ(calls["strength"], 0); // not while dragging
    slider->setSliderDown(false);
    EXPECT_EQ(calls["strength"], 1);
    EXPECT_DOUBLE_EQ(lastStrength, 0.1); // the slider reaches 0, the strength stops at 0.1

    slider->setFocus();
    // A key press is not a drag and has no release to wait for, so it reports at once.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(calls["strength"], 2);
    EXPECT_DOUBLE_EQ(lastStrength, 1.0);
    EXPECT_EQ(panel->estimateStrengthValue()->text(), QStringLiteral("100 %"));
}

TEST_F(InspectorViewTest, MethodFormatChecksAndButtons) {
    QTest::mouseClick(panel->methodControl()->button(0), Qt::LeftButton);
    EXPECT_EQ(calls["method"], 1);
    EXPECT_EQ(lastMethod, ResampleMethod::exact);
    // Strength belongs to the estimate method alone, so its block disappears with the other
    // methods.
    EXPECT_TRUE(panel->estimateStrengthBlock()->isHidden());
    EXPECT_EQ(panel->methodNote()->text(),
              QStringLiteral("Lanczos 3 in linear light. Nothing added, nothing invented."));
    // Set from code, the method changes without a callback, and the count stays at 1.
    panel->setMethod(ResampleMethod::clarity);
    EXPECT_EQ(calls["method"], 1);

    QComboBox* format = panel->formatPopup();
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Down); // past the separator to PNG
    QTest::keyClick(format, Qt::Key_Down); // JPEG
    EXPECT_EQ(calls["format"], 2);
    EXPECT_EQ(lastFormat, ExportFormat::jpeg);
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("JPEG && Colour Settings…")); // "&" shown as written
    QTest::keyClick(format, Qt::Key_Home);
    // The first row means "same as source" and is reported as no format, not as a format of its
    // own. This is the third format call.
    EXPECT_EQ(lastFormat, std::nullopt);
    // Selecting from code updates the button title but not the count, which is still 3.
    panel->selectFormat(ExportFormat::webp);
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("WebP && Colour Settings…"));
    EXPECT_EQ(calls["format"], 3);

    // Both boxes start checked, so these clicks turn them off. The setters further down then
    // really change them back, and the total shows that even a real change from code makes no
    // callback.
    QTest::mouseClick(panel->keepProfileCheck(), Qt::LeftButton);
    QTest::mouseClick(panel->stripGPSCheck(), Qt::LeftButton);
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    QTest::mouseClick(panel->canvasButton(), Qt::LeftButton);
    QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
    EXPECT_EQ(calls["keepProfile"], 1);
    EXPECT_EQ(calls["stripGPS"], 1);
    EXPECT_EQ(calls["settings"], 1);
    EXPECT_EQ(calls["canvas"], 1);
    EXPECT_EQ(calls["export"], 1);
    panel->setKeepProfile(true);
    panel->setStripGPS(true);
    // The canvas button shows the chosen canvas in its title, with the mode's name and its size.
    panel->updateCanvasButtonTitle(subject::Canvas{"exact", 3000, 2000});
    EXPECT_EQ(panel->canvasButton()->text(), QStringLiteral("Canvas: Exact 3000×2000…"));
    EXPECT_EQ(total(), 9); // one method, three formats, five buttons: the setters added none
}

TEST_F(InspectorViewTest, OutputLineAndTheSizeProblem) {
    const auto holiday = photo(4000, 3000);
    // The output line is computed in refresh. At 4× the 4000 × 3000 photo becomes 192 million
    // pixels, and the estimate of 259.2 MB amounts to 1.35 bytes for each.
    panel->refresh(&holiday, false);
    EXPECT_EQ(panel->dimsLabel()->text(),
              QStringLiteral("4,000 × 3,000 → 16,000 × 12,000 · PNG (same as source) · est. 259.2 MB"));
    EXPECT_TRUE(panel->exceptionLabel()->isHidden());
    EXPECT_EQ(panel->keepProfileCheck()->text(), QStringLiteral("Keep colour profile (SRGB)"));

    panel->setSize(SizeMode::width, 2000, 0, 0);
    // Setting the size alone is not enough here; refresh checks it against the photo. A width of
    // 2000 is smaller than the photo's 4000, so the line falls back to the source size and format,
    // and the problem is shown beneath.
    panel->refresh(&holiday, false);
    EXPECT_EQ(panel->dimsLabel()->text(), QStringLiteral("4,000 × 3,000 · PNG"));
    EXPECT_FALSE(panel->exceptionLabel()->isHidden());
    EXPECT_TRUE(panel->exceptionLabel()->text().startsWith(QStringLiteral("SIZE-DOWNSCALE — ")));
    EXPECT_EQ(panel->exceptionColour(), pelorin::ui::SystemColors::orange().resolve(panel.get()));
    EXPECT_FALSE(panel->sizeIsValid());
    // Enabling the controls must not enable export while the size is invalid, so the button
    // depends on both conditions.
    panel->setControlsEnabled(true);
    EXPECT_FALSE(panel->exportButton()->isEnabled());

    panel->setSize(SizeMode::x4, 0, 0, 0);
    panel->refresh(&holiday, false);
    // With a valid size, the same call now enables export.
    panel->setControlsEnabled(true);
    EXPECT_TRUE(panel->exportButton()->isEnabled());

    // Same size with a JPEG: the note, and the output line of the source's format.
    const auto jpeg = photo(1000, 500, "/photos/scan.jpg");
    panel->setSize(SizeMode::width, 1000, 0, 0);
    // The estimate for 1000 × 500 as JPEG is 180 KB, or 0.36 bytes for each pixel. The label that
    // held the problem above now carries a plain note, so visible text there does not by itself
    // mean an invalid size.
    panel->refresh(&jpeg, false);
    EXPECT_TRUE(panel->dimsLabel()->text().endsWith(QStringLiteral("JPEG (same as source) · est. 180 KB")));
    EXPECT_TRUE(panel->exceptionLabel()->text().startsWith(QStringLiteral("Same size — converts format only.")));
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("JPEG && Colour Settings…")); // "&" shown as written

    // No photo again: the line and the box title reset, the box's enabled state stays.
    auto grey = photo(100, 100);
    // The colour model is changed in the source's own field and not in its pixels, and that field
    // decides whether a profile can be kept.
    grey.colorSpace.model = engine::ColourSpace::Model::grey;
    panel->refresh(&grey, false);
    EXPECT_FALSE(panel->keepProfileCheck()->isEnabled());
    panel->setControlsEnabled(true);
    EXPECT_FALSE(panel->keepProfileCheck()->isEnabled()); // a grey photo keeps the box off
    panel->refresh(nullptr, false);
    EXPECT_EQ(panel->dimsLabel()->text(), QStringLiteral("Open a photo to see the output size."));
    EXPECT_EQ(panel->keepProfileCheck()->text(), QStringLiteral("Keep colour profile"));
    EXPECT_FALSE(panel->keepProfileCheck()->isEnabled());
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("Colour Settings…"));
    // Through all the sizes, photos and enabling above, nothing was reported, because every change
    // came from code.
    EXPECT_EQ(total(), 0);
}

TEST_F(InspectorViewTest, DisablingLeavesTheCanvasButton) {
    panel->setControlsEnabled(false);
    // The canvas button stays usable while the rest of the panel is off.
    EXPECT_TRUE(panel->canvasButton()->isEnabled());
    // The element type is written out because the pointers have different widget types and a plain
    // braced list could not settle on one.
    for (QWidget* w :
         std::initializer_list<QWidget*>{panel->exactSizePopup(), panel->formatPopup(), panel->keepProfileCheck(),
                                         panel->stripGPSCheck(), panel->settingsButton(), panel->sizeValueField(),
                                         panel->boxWidthField(), panel->boxHeightField(),
                                         panel->estimateStrengthSlider(), panel->exportButton()})
        EXPECT_FALSE(w->isEnabled());
    // A QButtonGroup is not a widget and has no enabled state, so each of its buttons is checked
    // separately.
    for (auto* b : panel->methodControl()->buttons()) EXPECT_FALSE(b->isEnabled());
    for (auto* b : panel->scaleControl()->buttons()) EXPECT_FALSE(b->isEnabled());
}

} // namespace
} // namespace pelorin::preview::ui
