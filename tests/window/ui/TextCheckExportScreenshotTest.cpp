// Export Full Resolution… with the real text check on a real X server: words drawn by ImageMagick,
// exported as they are, raise no alert; the same photo with a confirmed crop cutting through the
// words brings "Possible text change - review" before the success sheet. The review is kept as a
// screenshot, light and dark.
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "subject/TextCheck.h"
#include "testkit/TestImages.h"
#include "ui/AppColors.h"
#include "ui/SegmentedControl.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
using pelorin::ui::ColorScheme;
using pelorin::ui::test::capture;
using pelorin::ui::test::keep;
using pelorin::ui::test::keepCaptured;
using pelorin::ui::test::visibleTopLevel;
using pelorin::ui::test::waitFor;

// Exports one drawn photo twice through the same window, first whole and then cropped, and
// compares the titles of the message boxes that came up, in order. A repeating timer plays the
// user: it records each review or success sheet in a shared list and clicks it away, while the
// test body waits for the last entry to be a success. The quality check is replaced by a stub, but
// the text check is left as it is, so the outcome rests on real recognition. The crop has to be
// confirmed and its sheet gone before the second export starts.
class TextCheckExportScreenshot : public ::testing::TestWithParam<ColorScheme> {};

TEST_P(TextCheckExportScreenshot, GeneratedWordsAndACropThroughThem) {
    // Skips before the appearance override is set, so there is nothing to put back on this path.
    if (!subject::TextCheck::textAvailability().isAvailable) GTEST_SKIP() << "the text check cannot run here";
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == ColorScheme::dark ? "dark" : "light";
    testkit::TempHome home;
    testkit::TempDir photos;
    const fs::path source = photos.path() / "sign.png";
    // Both lines start at x 30 on a 640 by 220 canvas, so a cut from the right takes their ends
    // and leaves their beginnings.
    const std::string draw = "convert -size 640x220 xc:white -font DejaVu-Sans-Bold -pointsize 56 -fill black "
                             "-annotate +30+90 'HARBOUR STREET' -annotate +30+180 'NORTH GATE' '" +
                             source.string() + "'";
    ASSERT_EQ(std::system(draw.c_str()), 0) << "ImageMagick";

    Harness h;
    auto w = h.make();
    w->resize(1068, 688);
    w->show();
    pelorin::ui::test::waitShown(w.get());
    w->session().open({source});
    // The harness only queues the load that open() asks for; this completes it with the real
    // decoder, found by file name, and without it the tab has no photo to export.
    h.decode(source.filename().string());
    auto d = w->session().activeDocument();
    d->sourceIdentity = source.string() + "#id";
    d->options.formatFollowsSource = false;
    d->options.format = engine::ExportFormat::png;
    d->options.method = engine::ResampleMethod::exact;
    // Doubles 640 by 220 to 1280 by 440, the size that the crop width further down is measured
    // against.
    d->options.sizeMode = engine::SizeMode::x2;
    w->refresh();

    auto& services = SinglePhotoExportCommand::services();
    const pelorin::ui::test::Restored restored(services);
    services.beginExport = [](auto) { return true; };
    services.endExport = [] {};
    // Returns an empty optional at once. collaborators.text is deliberately not set here, because
    // a stub there would make both expectations meaningless.
    services.collaborators.quality = [](const engine::PixelImage&, std::uint32_t) {
        return std::optional<std::vector<subject::QualityFlags::QualityFlag>>();
    };
    services.reveal = [](const fs::path&) {};

    // Answers what comes up, in order: the review (kept as a picture first), the success sheet.
    std::vector<std::string> seen;
    // The sheets come up while the test is inside waitFor, so they have to be answered from the
    // event loop rather than from the next statement.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* review = qobject_cast<QDialog*>(visibleTopLevel("textReviewAlert"));
            review && !review->property("answered").toBool()) {
            // Marked before anything else, because the timer fires every 10 ms and may find the
            // same sheet still visible; a second pass would record its title twice.
            review->setProperty("answered", true);
            seen.push_back(review->findChild<QLabel*>("message")->text().toStdString());
            pelorin::ui::test::waitShown(review);
            EXPECT_TRUE(keepCaptured(review, "window-text-review-" + scheme));
            review->findChild<QPushButton*>("acknowledge")->click();
        }
        if (auto* box = qobject_cast<QMessageBox*>(visibleTopLevel("exportSuccessSheet"));
            box && !box->property("answered").toBool()) {
            box->setProperty("answered", true);
            seen.push_back(box->text().toStdString());
            box->buttons().value(1)->click();
        }
    });
    answerer.start();
    // Clears the list first, so each export is judged on its own sheets. A failed ASSERT leaves
    // only this lambda, and the comparison after the call still runs.
    auto exportAs = [&](const std::string& name) {
        seen.clear();
        w->exportDocument();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
        saveAs(panel, QString::fromStdString(name));
        // rfind from position 0 is a "starts with" test. When the review comes first, its title is
        // the last entry and the wait goes on until the success sheet is recorded.
        ASSERT_TRUE(waitFor([&] { return !seen.empty() && seen.back().rfind("Exported ", 0) == 0; }, 300000));
        ASSERT_TRUE(fs::exists(photos.path() / name));
    };

    exportAs("whole.png");
    EXPECT_EQ(seen, std::vector<std::string>{"Exported whole.png"}) << "the words are all there";

    // A crop keeping the left 700 of 1280 pixels: both lines lose their ends.
    w->showCanvasPreview();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = visibleTopLevel("canvasPreviewSheet")) != nullptr; }, 60000));
    sheet->findChild<pelorin::ui::SegmentedControl*>("mode")->segment(2)->click();
    auto* width = sheet->findChild<QLineEdit*>("width");
    width->setText("700");
    // QLineEdit does not emit editingFinished on setText, so the signal is sent by hand for the
    // sheet to take the new width.
    emit width->editingFinished();
    sheet->findChild<QPushButton*>("confirm")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    ASSERT_TRUE(d->options.canvas);
    EXPECT_EQ(d->options.canvas->mode, "crop");
    // At double size, 700 output pixels are the left 350 of the 640 drawn ones.
    EXPECT_EQ(d->options.canvas->width, 700);
    exportAs("cropped.png");
    EXPECT_EQ(seen, (std::vector<std::string>{"Possible text change - review", "Exported cropped.png"}));

    answerer.stop();
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
}

// Without a name generator the instances are numbered: /0 is light and /1 is dark.
INSTANTIATE_TEST_SUITE_P(Schemes, TextCheckExportScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace
} // namespace pelorin::window::ui::test
