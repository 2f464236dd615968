// The text check's review: the crop rule, the side-by-side rows and what each panel says for
// every kind of region (also rebuilt from a receipt), the review alert, and screenshots of it
// light and dark on a real X server.
#include "subject/ui/TextCheckReview.h"

#include "subject/ui/SubjectUiTestSupport.h"
#include "ui/AppColors.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::subject::ui {
namespace {

namespace R = TextCheckReview;
using TextCheck::TextRegion;

// Builds comparison views and review alerts from small drawn cards and checks geometry, crops,
// texts and answers. `lettering` draws a card, `pixels` turns it into a source image, and the
// fixture saves another as the export file that the view decodes itself. The texts are there at
// once, but the crops arrive later through the event loop, so checks on pictures first wait for
// the view's `imagesShown` property. Boxes are fractions of the image measured from its lower-left
// corner, while the expected crops are pixels from the top-left.
std::shared_ptr<const engine::PixelImage> pixels(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    auto img = engine::PixelImage::create(rgb.width(), rgb.height(), 3, 8, false, engine::ColourSpace::sRGB());
    // Copied row by row because QImage pads its lines to four bytes: a row 5 pixels wide has 15
    // bytes of colour but takes 16.
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(img.row(y), rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
    return std::make_shared<const engine::PixelImage>(std::move(img));
}

// A light card with a line of dark lettering across its middle.
QImage lettering(int w, int h, const QString& text) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(236, 230, 214));
    QPainter painter(&image);
    painter.setPen(QColor(30, 30, 40));
    QFont font = painter.font();
    // The size follows the height, 20 pixels on a card 100 high and 40 on one 200 high, so a card
    // twice the size shows the same layout enlarged.
    font.setPixelSize(h / 5);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, text);
    return image;
}

// Gives each test its own export file in a temporary directory and owns the view under test.
class TextCheckReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        ASSERT_TRUE(dir.isValid());
        exportPath = std::filesystem::path(dir.filePath("export.png").toStdString());
        // Twice the size of the usual 200 × 100 source, so a crop taken from the wrong image shows
        // up in its numbers.
        ASSERT_TRUE(lettering(400, 200, "INVOICE l").save(QString::fromStdString(exportPath.string())));
    }
    void TearDown() override { view.reset(); }

    // Replaces the fixture's view and returns once its pictures are settled. The fixture keeps
    // ownership, so the returned pointer and the children found through it end with the next call.
    QScrollArea* make(const std::vector<TextRegion>& regions, std::uint32_t orientation = 1,
                      std::shared_ptr<const engine::PixelImage> source = pixels(lettering(200, 100, "INVOICE I"))) {
        view.reset(R::comparisonView(std::move(source), orientation, exportPath, regions));
        EXPECT_TRUE(imagesShown(view.get()));
        return view.get();
    }
    // The crops follow the view: the images are decoded on another thread.
    static bool imagesShown(QWidget* view, int limitMs = 60000) {
        // The property reads as false until the view sets it. Events are processed in slices of up
        // to 20 ms, because a blocking wait would keep the decoded images from being delivered.
        QElapsedTimer timer;
        timer.start();
        while (!view->property("imagesShown").toBool()) {
            if (timer.elapsed() > limitMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Looks inside the scrolled document by object name, made of side, part and row number, as in
    // "export.text.0"; null when there is none.
    template <class T> T* child(const QString& name) const { return view->widget()->findChild<T*>(name); }
    QString text(const QString& name) const {
        auto* edit = child<QPlainTextEdit>(name);
        // The marker turns a missing text field into a readable mismatch instead of a null
        // dereference.
        return edit ? edit->toPlainText() : QStringLiteral("<none>");
    }

    QTemporaryDir dir;
    std::filesystem::path exportPath;
    std::unique_ptr<QScrollArea> view;
};

// Pins the order of the steps: flip to a top-left origin, grow by 12, cut to the image, round
// outward. A box that leaves no usable area gives the whole image.
TEST_F(TextCheckReviewTest, CropGrowsTheBoxByTwelvePixelsInsideTheImageRoundedOutward) {
    struct Case {
        const char* name;
        Rect box;
        QRect crop;
    };
    const QSize size(200, 100);
    // Worked through for the corner box: 20 × 10 pixels at (0, 90) grows to -12..32 across and
    // 78..112 down, and the cut leaves 32 × 22 at (0, 78). In the fractions case 8.5..82.5 becomes
    // 8..83, which is 75 wide.
    const std::vector<Case> cases{
        // (50, 25, 100, 25) from the top-left, grown.
        {"middle", {0.25, 0.5, 0.5, 0.25}, QRect(38, 13, 124, 49)},
        {"bottom-left corner", {0, 0, 0.1, 0.1}, QRect(0, 78, 32, 22)},
        {"fractions round outward", {0.1025, 0.5, 0.25, 0.25}, QRect(8, 13, 75, 49)},
        {"an empty box still shows its surroundings", {0.5, 0.5, 0, 0}, QRect(88, 38, 24, 24)},
        {"wholly outside: the whole image", {2, 0.5, 0.1, 0.1}, QRect(0, 0, 200, 100)},
        {"inverted: the whole image", {0.5, 0.5, -0.4, 0.2}, QRect(0, 0, 200, 100)},
        {"absurd numbers: the whole image", {1e308, -1e308, 1e308, 1e308}, QRect(0, 0, 200, 100)},
    };
    for (const Case& c : cases) EXPECT_EQ(R::reviewCrop(size, c.box), c.crop) << c.name;
    // An image without pixels gives an empty crop; here the whole image is itself empty.
    EXPECT_EQ(R::reviewCrop(QSize(0, 0), {0.1, 0.1, 0.2, 0.2}), QRect(0, 0, 0, 0));
}

// Rows are 280 high and the document is at least 320: one row needs 280 and gets 320, three need
// 840.
TEST_F(TextCheckReviewTest, RowsStackFromTheTopOfADocumentSizedByTheirCount) {
    const TextRegion plain{"INVOICE", {0.2, 0.4, 0.6, 0.2}};
    struct Case {
        std::size_t regions;
        int height;
    };
    for (const Case c : {Case{0, 320}, Case{1, 320}, Case{3, 840}}) {
        make(std::vector<TextRegion>(c.regions, plain));
        EXPECT_EQ(view->size(), QSize(580, 340));
        // The width is two columns of 264 with margins of 8 and a gap of 16 between them, 560 in
        // all. The view is 20 wider, which leaves room for the vertical scroll bar.
        EXPECT_EQ(view->widget()->size(), QSize(560, c.height)) << c.regions;
        EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        for (std::size_t i = 0; i < c.regions; ++i) {
            const QString n = QString::number(i);
            // Within a row the picture ends at 170 and the text at 272, 8 above the next row.
            const int top = int(i) * 280;
            EXPECT_EQ(child<QLabel>("source.title." + n)->geometry(), QRect(8, top + 10, 264, 22));
            EXPECT_EQ(child<QLabel>("export.title." + n)->geometry(), QRect(288, top + 10, 264, 22));
            EXPECT_EQ(child<QLabel>("source.image." + n)->geometry(), QRect(8, top + 36, 264, 134));
            EXPECT_EQ(child<QLabel>("export.image." + n)->geometry(), QRect(288, top + 36, 264, 134));
            EXPECT_EQ(child<QPlainTextEdit>("source.text." + n)->geometry(), QRect(8, top + 176, 264, 96));
            EXPECT_EQ(child<QPlainTextEdit>("export.text." + n)->geometry(), QRect(288, top + 176, 264, 96));
        }
        // The row after the last must not exist; with no regions this checks that row 0 is absent.
        EXPECT_EQ(child<QLabel>("source.title." + QString::number(c.regions)), nullptr);
    }
    make({plain});
    EXPECT_EQ(child<QLabel>("source.title.0")->text(), "Source");
    EXPECT_EQ(child<QLabel>("export.title.0")->text(), "Decoded export");
}

// Keeps apart two kinds of absence: a side with no region says it has no counterpart, while a side
// that has a box but a null transcript says the transcript was not recorded.
TEST_F(TextCheckReviewTest, EachPanelShowsItsOwnCropAndTextOrSaysWhatIsMissing) {
    const Rect box{0.25, 0.5, 0.5, 0.25};
    const Rect exportBox{0.3, 0.4, 0.4, 0.2};
    const std::string none = R::noCounterpart().toStdString();
    const std::string unrecorded = R::transcriptNotRecorded().toStdString();
    // A receipt's entry with a source box but a null transcript, and one holding nothing usable.
    const auto rebuilt = TextCheck::comparisonRegions(nlohmann::json::parse(R"([
        {"text": "TOTAL", "source_text": null, "export_text": "T0TAL",
         "source_box": {"x": 0.25, "y": 0.5, "w": 0.5, "h": 0.25},
         "export_box": {"x": 0.3, "y": 0.4, "w": 0.4, "h": 0.2}},
        {"text": 7, "source_box": "nowhere"}])"));
    ASSERT_EQ(rebuilt.size(), 2u);
    struct Case {
        const char* name;
        TextRegion region;
        std::string sourceText, exportText;
        bool sourceCrop, exportCrop;
    };
    // A region of two values uses its box and text for both sides. The longer ones list source
    // box, export box, a flag, source text and export text; a nullopt there leaves that side empty
    // even though the shared box is set.
    const std::vector<Case> cases{
        {"plain region: its box and text on both sides", {"INVOICE", box}, "INVOICE", "INVOICE", true, true},
        {"changed text",
         {"INVOICE I", exportBox, box, exportBox, true, "INVOICE I", "INVOICE l"},
         "INVOICE I",
         "INVOICE l",
         true,
         true},
        {"source only (cropped away)",
         {"INVOICE", box, box, std::nullopt, true, "INVOICE", std::nullopt},
         "INVOICE",
         none,
         true,
         false},
        {"export only",
         {"NEW", exportBox, std::nullopt, exportBox, true, std::nullopt, "NEW"},
         none,
         "NEW",
         false,
         true},
        {"receipt without the source transcript", rebuilt[0], unrecorded, "T0TAL", true, true},
        {"receipt entry with nothing usable", rebuilt[1], none, none, false, false},
        {"markup stays text",
         {"<b>x</b><img src=/etc/passwd>", box},
         "<b>x</b><img src=/etc/passwd>",
         "<b>x</b><img src=/etc/passwd>",
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make({c.region});
        EXPECT_EQ(text("source.text.0").toStdString(), c.sourceText);
        EXPECT_EQ(text("export.text.0").toStdString(), c.exportText);
        for (const auto& [side, cropped] :
             {std::pair{QString("source"), c.sourceCrop}, {QString("export"), c.exportCrop}}) {
            // The picture label exists even without a crop. It then has a null pixmap, and a
            // second label with the same geometry carries the message.
            auto* image = child<QLabel>(side + ".image.0");
            auto* missing = child<QLabel>(side + ".missing.0");
            EXPECT_EQ(!image->pixmap().isNull(), cropped) << side.toStdString();
            EXPECT_EQ(missing != nullptr, !cropped) << side.toStdString();
            if (missing) {
                EXPECT_EQ(missing->text(), R::noCounterpart());
                EXPECT_EQ(missing->geometry(), image->geometry());
                // With automatic format detection Qt could render a string as rich text; plain
                // format keeps it literal.
                EXPECT_EQ(missing->textFormat(), Qt::PlainText);
            }
        }
        auto* edit = child<QPlainTextEdit>("source.text.0");
        // Read-only yet selectable, so that a transcript can be copied but not changed.
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_TRUE(edit->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }
}

TEST_F(TextCheckReviewTest, CropsComeFromTheUprightSourceAndTheDecodedExport) {
    const Rect box{0.25, 0.5, 0.5, 0.25};
    const TextRegion changed{"A", box, box, box, true, "A", "4"};
    // Stored on its side (orientation 6 turns it a quarter clockwise): upright it is 200 × 100.
    make({changed}, 6, pixels(lettering(100, 200, "")));
    // Had the orientation been ignored, the same box on the stored 100 × 200 image would give (13,
    // 38, 74, 74).
    EXPECT_EQ(child<QLabel>("source.image.0")->property("crop").toRect(), QRect(38, 13, 124, 49));
    // The export file is 400 × 200: (100, 50, 200, 50) grown.
    EXPECT_EQ(child<QLabel>("export.image.0")->property("crop").toRect(), QRect(88, 38, 224, 74));
    // Scaled proportionally into the 264 × 134 frame.
    const QPixmap shown = child<QLabel>("export.image.0")->pixmap();
    // Width is the limit: 264 / 224 is about 1.18 and 134 / 74 about 1.81, so the smaller factor
    // applies and the height comes to about 87. Dividing by the pixel ratio gives logical pixels.
    EXPECT_EQ(qRound(shown.width() / shown.devicePixelRatio()), 264);
    EXPECT_NEAR(shown.height() / shown.devicePixelRatio(), 264.0 * 74 / 224, 1.0);

    // No source image, and an export that is gone: both panels say so; the texts remain.
    std::filesystem::remove(exportPath);
    // `make` still waits for `imagesShown`, so the view has to set it even when neither side has a
    // picture to show.
    make({changed}, 1, nullptr);
    EXPECT_NE(child<QLabel>("source.missing.0"), nullptr);
    EXPECT_NE(child<QLabel>("export.missing.0"), nullptr);
    EXPECT_EQ(text("export.text.0"), "4");
}

// A 24-megapixel export takes seconds to decode: the view opens without waiting for it, and the
// crops appear afterwards; a view closed before then is left alone.
TEST_F(TextCheckReviewTest, TheViewOpensBeforeALargeExportIsDecoded) {
    QImage large(6000, 4000, QImage::Format_RGB888);
    large.fill(QColor(236, 230, 214));
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is saved.
    QPainter(&large).drawImage(QRect(0, 0, 6000, 4000), lettering(400, 200, "INVOICE l"));
    ASSERT_TRUE(large.save(QString::fromStdString(exportPath.string()), "PNG", 0));
    const Rect box{0.25, 0.5, 0.5, 0.25};
    const std::vector<TextRegion> regions{{"A", box, box, box, true, "A", "4"}};

    // Built directly because `make` would wait for the pictures. No events are processed before
    // the next three checks, so they see the view as it opens.
    view.reset(R::comparisonView(pixels(lettering(200, 100, "A")), 1, exportPath, regions));
    EXPECT_FALSE(view->property("imagesShown").toBool());
    EXPECT_TRUE(child<QLabel>("export.image.0")->pixmap().isNull());
    EXPECT_EQ(text("export.text.0"), "4");
    ASSERT_TRUE(imagesShown(view.get()));
    EXPECT_FALSE(child<QLabel>("export.image.0")->pixmap().isNull());
    // The margin stays 12 pixels whatever the image's size: 1500..4500 grows to 1488..4512, which
    // is 3024 wide.
    EXPECT_EQ(child<QLabel>("export.image.0")->property("crop").toRect(), QRect(1488, 988, 3024, 1024));

    // Destroys the view right after it was built, when its decode may still be running. Settling
    // then gives a late result the chance to arrive, and it must not touch the deleted view.
    view.reset(R::comparisonView(nullptr, 1, exportPath, regions));
    view.reset();
    test::settle();
}

TEST_F(TextCheckReviewTest, TheReviewAlertCarriesTheViewAndOneAcknowledgement) {
    const Rect box{0.25, 0.5, 0.5, 0.25};
    const std::vector<TextRegion> regions{{"INVOICE I", box, box, box, true, "INVOICE I", "INVOICE l"}};
    // Owned by the test, so its result can still be read after it has closed.
    std::unique_ptr<QDialog> alert(R::reviewAlert(pixels(lettering(200, 100, "INVOICE I")), 1, exportPath, regions));
    EXPECT_EQ(alert->findChild<QLabel*>("message")->text(), "Possible text change - review");
    EXPECT_EQ(alert->findChild<QLabel*>("informative")->text(),
              "AI-assisted text check. OCR found text regions that may differ after export. Review the source and "
              "decoded export side by side; this is a review prompt, not proof of a text match.");
    EXPECT_EQ(alert->findChild<QLabel*>("message")->textFormat(), Qt::PlainText);
    const auto buttons = alert->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QString::fromUtf8("Acknowledge — not a preservation check"));
    EXPECT_TRUE(buttons[0]->isDefault());
    auto* view = alert->findChild<QScrollArea*>("textComparison");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(580, 340));
    EXPECT_TRUE(imagesShown(view));
    EXPECT_FALSE(alert->findChild<QLabel*>("icon")->pixmap().isNull());

    // Escape answers the one button.
    alert->show();
    test::settle();
    QTest::keyClick(alert.get(), Qt::Key_Escape);
    // Accepted rather than Rejected: dismissing the alert counts as the same acknowledgement as
    // pressing its button.
    EXPECT_EQ(alert->result(), QDialog::Accepted);
    EXPECT_FALSE(alert->isVisible());
}

// Presenting blocks until the alert is answered, so a timer firing inside the alert's own event
// loop has to press the button.
TEST_F(TextCheckReviewTest, PresentingRunsTheAlertOnlyWhenSomethingDiffers) {
    int shown = 0;
    QString message;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QDialog*>(widget);
            // Skips alerts that are already closed but not yet deleted, so one alert is counted
            // once.
            if (!alert || !alert->isVisible() || alert->objectName() != "textReviewAlert") continue;
            ++shown;
            message = alert->findChild<QLabel*>("message")->text();
            EXPECT_TRUE(alert->isModal());
            alert->findChild<QPushButton*>("acknowledge")->click();
        }
    });
    // Started before presenting, since nothing after a blocked call could answer the alert.
    answer.start();
    R::presentTextReview({}, pixels(lettering(200, 100, "A")), 1, exportPath);
    EXPECT_EQ(shown, 0);
    const Rect box{0.25, 0.5, 0.5, 0.25};
    // One region with source text and no export counterpart is enough of a difference to bring up
    // the alert.
    R::presentTextReview({{"A", box, box, std::nullopt, true, "A", std::nullopt}}, pixels(lettering(200, 100, "A")), 1,
                         exportPath);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(message, "Possible text change - review");
    // Lets a deferred deletion run before the remaining top-level windows are searched.
    test::settle();
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_NE(widget->objectName(), "textReviewAlert") << "the alert is released once answered";
}

// Adds the parameter through `WithParamInterface` because the fixture already derives from
// `::testing::Test`; `TestWithParam` would bring in a second copy of that base.
class TextCheckReviewTestScreenshots : public TextCheckReviewTest,
                                       public ::testing::WithParamInterface<pelorin::ui::ColorScheme> {};

TEST_P(TextCheckReviewTestScreenshots, ReviewAlert) {
    // Comes before the alert is built, so that its widgets start out in the scheme being captured.
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    test::settle();
    const QString scheme = GetParam() == pelorin::ui::ColorScheme::dark ? "dark" : "light";
    // The source card reads "INVOICE I" across its middle; the export, twice the size, "INVOICE l".
    const Rect line{0.1, 0.35, 0.8, 0.3};
    // One region of each kind: changed text, source only and export only. The same fractions fit
    // the source and the export because the two cards have equal proportions.
    const std::vector<TextRegion> regions{
        {"INVOICE I", line, line, line, true, "INVOICE I", "INVOICE l"},
        {"PAID", {0.1, 0.05, 0.3, 0.15}, Rect{0.1, 0.05, 0.3, 0.15}, std::nullopt, true, "PAID", std::nullopt},
        {"<b>x</b>.png",
         {0.6, 0.8, 0.3, 0.15},
         std::nullopt,
         Rect{0.6, 0.8, 0.3, 0.15},
         true,
         std::nullopt,
         "<b>x</b>.png"},
    };
    std::unique_ptr<QDialog> alert(R::reviewAlert(pixels(lettering(200, 100, "INVOICE I")), 1, exportPath, regions));
    alert->show();
    test::waitShown(alert.get());
    // Without this wait the screenshot could show empty picture frames.
    ASSERT_TRUE(imagesShown(alert->findChild<QScrollArea*>("textComparison")));
    test::caughtUp(alert.get());
    const QImage shot = test::capture(alert.get());
    test::keep(shot, "text-review-" + scheme);
    EXPECT_TRUE(test::shows(alert.get(), shot, {"textComparison"}));
    // The window paints in the appearance's colours.
    const QColor window = pelorin::ui::AppColors::palette(GetParam()).color(QPalette::Window);
    // Four pixels from the left border at half height lies in the window's margin, so the plain
    // background is sampled and not a child's colours.
    EXPECT_TRUE(test::near(shot.pixelColor(4, shot.height() / 2), window, 8));
    EXPECT_FALSE(alert->findChild<QLabel*>("source.image.0")->pixmap().isNull());
    // The rows below: a source-only and an export-only region.
    auto* view = alert->findChild<QScrollArea*>("textComparison");
    // Three rows make a document 840 high in a view of 340, so the last rows need a second
    // picture.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    test::caughtUp(alert.get());
    EXPECT_TRUE(test::keepCaptured(alert.get(), "text-review-scrolled-" + scheme));
    alert->reject();
    // The override is static and outlives the alert; clearing it returns later tests to the
    // default appearance.
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
    test::settle();
}

INSTANTIATE_TEST_SUITE_P(Schemes, TextCheckReviewTestScreenshots,
                         ::testing::Values(pelorin::ui::ColorScheme::light, pelorin::ui::ColorScheme::dark));

} // namespace
} // namespace pelorin::subject::ui
