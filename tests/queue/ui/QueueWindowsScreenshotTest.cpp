// Screenshots of the Export Queue and batch review windows, light and dark, kept in
// PELORIN_SCREENSHOT_DIR for people to look at.
#include "QueueWindowFixture.h"

#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"
#include "queue/ui/BatchReviewWindow.h"
#include "subject/ui/TextCheckReview.h"
#include "ui/AppColors.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace pelorin::queue::ui {
namespace {

using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;
using State = ExportQueueItemState;

// Runs each test once per colour scheme, with the scheme as the test parameter.
class QueueWindowsScreenshot : public ::testing::TestWithParam<ColorScheme> {
protected:
    // The override is set before a test builds its windows, and the events it causes are worked
    // off first, so that no window is captured halfway through a change of colours.
    void SetUp() override {
        test::useQtMainQueue();
        AppColors::setAppearanceOverride(GetParam());
        test::settle();
    }
    // The override belongs to the whole application and outlasts the test, so it is taken back
    // here; otherwise later tests in the same process would run in the last scheme used.
    void TearDown() override {
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    // Ends the names of the kept pictures, so the dark run does not write over those of the light
    // one.
    QString scheme() const { return GetParam() == ColorScheme::dark ? "dark" : "light"; }
};

TEST_P(QueueWindowsScreenshot, QueueWindowWithBanner) {
    QueueWindowFixture f;
    const fs::path folder = f.h.queueFile().parent_path();
    fs::create_directories(folder);
    const fs::path dir = f.h.dir.path();
    // One job with four rows, each brought to a different state below: failed, stopped, completed,
    // and the last left as it was queued.
    const auto job = f.writeJob({dir / "x.png", dir / "b.png", dir / "c.png", dir / "d.png"},
                                std::vector<fs::path>{dir / "x_out.png", dir / "b_out.png", dir / "c_out.png",
                                                      dir / "d_out.png"});
    f.mark(job, 0, State::failed, std::nullopt, "Pelorin couldn’t read <b>x</b>.png.");
    f.mark(job, 1, State::stopped);
    testkit::writeText(dir / "c_out.png", "image");
    // Gives the completed row a receipt with something to tell: a quality flag, a flagged text
    // check and a disclosure. It is written before the window opens, so it is there when the
    // window reads it.
    testkit::writeText(ReceiptLocation::receiptPath(dir / "c_out.png"),
                       R"({"quality_flags":[{"kind":"blur","detail":"subject detail is broadly soft"}],)"
                       R"("text_check":{"flagged":true},"disclosure":["CLAIM-ESTIMATE-EXPORT"]})");
    f.mark(job, 2, State::completed, dir / "c_out.png");
    {
        // The name with tags holds a slash, so no file can carry it; the photo is queued as x.png
        // and renamed in the stored job instead. This has to happen before open(), where the
        // controller gets its own store on the queue file.
        auto store = f.openStore();
        auto jobs = store->jobs();
        jobs[0].items[0].sourceName = "<b>x</b>.png";
        store->commit(jobs);
    }
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    QImage shot = test::capture(window.window());
    test::keep(shot, "export-queue-" + scheme());
    // A capture is measured in device pixels and the window in logical ones: 900 wide at a ratio
    // of 2 gives 1800. Rounding covers ratios such as 1.5, where 901 gives 1351.5 and so 1352.
    EXPECT_EQ(shot.width(), qRound(window.window()->width() * window.window()->devicePixelRatioF()));
    EXPECT_TRUE(test::shows(window.window(), shot));
    window.window()->close();

    // A second fixture with its own harness, whose queue file is not JSON. The damaged text has to
    // be in place before open(), since the store is made on the file as it then is.
    QueueWindowFixture damaged;
    fs::create_directories(damaged.h.queueFile().parent_path());
    testkit::writeText(damaged.h.queueFile(), "{not json");
    auto& second = damaged.open();
    second.showWindow();
    test::waitShown(second.window());
    const QImage damagedShot = test::capture(second.window());
    test::keep(damagedShot, "export-queue-damaged-" + scheme());
    EXPECT_TRUE(test::shows(second.window(), damagedShot));
    second.window()->close();
}

// A run of two outputs: each row's own detail, then its output, selected and not.
TEST_P(QueueWindowsScreenshot, QueueWindowOfARun) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    f.writeTriedRun({dir / "harbour.png", dir / "portrait.png"},
                    {dir / "harbour_web.png", dir / "portrait_web_1600x1200.png"},
                    {dir / "harbour_print.png", dir / "portrait_print.png"},
                    "“harbour.png” is no longer there: it was moved, renamed or deleted after it was chosen.");
    auto& window = f.open();
    window.showWindow();
    // Rows count from zero, so this selects the second one and leaves the others to show the
    // unselected look.
    window.table()->selectRow(1);
    EXPECT_TRUE(test::keepShown(window.window(), "export-queue-run-" + scheme(), {"queueTable"}));
    window.window()->close();
}

TEST_P(QueueWindowsScreenshot, ReceiptReviewWithComparison) {
    testkit::TempHome home;
    testkit::TempDir dir;
    const fs::path source = dir / "sign.png";
    const fs::path output = dir / "sign_64x48.png";
    testkit::writePng(source, {.width = 32, .height = 24});
    testkit::writePng(output, {.width = 64, .height = 48});
    // Both hashes are taken from the files just written, so the receipt matches them and the
    // review goes on to build the comparison.
    const nlohmann::json receipt = {
        {"output_sha256", *Receipt::sha256(output)},
        {"source", {{"path", source.string()}, {"hash", *Receipt::sha256(source)}}},
        {"disclosure", nlohmann::json::array({"CLAIM-ESTIMATE-EXPORT"})},
        {"text_check",
         {{"ran", true},
          {"flagged", true},
          // Hand-made: the second entry keeps its source box but not its transcript.
          {"comparisons", nlohmann::json::array({{{"text", "EXIT"},
                                                  {"source_text", "EXIT"},
                                                  {"export_text", "EXlT"},
                                                  {"source_box", {{"x", 0.1}, {"y", 0.5}, {"w", 0.5}, {"h", 0.3}}},
                                                  {"export_box", {{"x", 0.1}, {"y", 0.5}, {"w", 0.5}, {"h", 0.3}}}},
                                                 {{"text", "<b>x</b>"},
                                                  {"source_text", nullptr},
                                                  {"export_text", "<b>x</b>"},
                                                  {"source_box", {{"x", 0.5}, {"y", 0.1}, {"w", 0.4}, {"h", 0.2}}},
                                                  {"export_box", nullptr}}})}}}};
    testkit::writeText(ReceiptLocation::receiptPath(output), receipt.dump());
    // The application's view (the subject tools' text review).
    BatchReviewWindow::setComparisonView([](const engine::SourceImage& image, std::uint32_t orientation,
                                            const fs::path& exported,
                                            const std::vector<subject::TextCheck::TextRegion>& regions) -> QWidget* {
        return subject::ui::TextCheckReview::comparisonView(image.image, orientation, exported, regions);
    });
    BatchReviewWindow review;
    review.showReceipt(output);
    ASSERT_TRUE(review.comparison());
    // The crops follow the view (decoded on another thread).
    ASSERT_TRUE(test::waitFor([&] { return review.comparison()->property("imagesShown").toBool(); }, 60000));
    // This view is itself a scroll area, so the rows are looked up in the widget it scrolls. Their
    // object names count from zero: ".1" is the second entry of the receipt.
    auto* rows = qobject_cast<QScrollArea*>(review.comparison())->widget();
    // A null transcript is told in words, not left as an empty field, which would look like text
    // read as nothing.
    EXPECT_EQ(rows->findChild<QPlainTextEdit*>("source.text.1")->toPlainText(),
              QStringLiteral("Literal transcript not recorded in this receipt"));
    // The second entry has a null export box, so there is no part of the export to crop and a
    // label takes its place.
    EXPECT_NE(rows->findChild<QLabel*>("export.missing.1"), nullptr);
    test::waitShown(review.window());
    const QImage reviewShot = test::capture(review.window());
    test::keep(reviewShot, "receipt-review-" + scheme());
    EXPECT_TRUE(test::shows(review.window(), reviewShot));
    // The same window then shows a batch summary, which pictures the change from the comparison
    // layout back to lines alone.
    review.show(QStringLiteral("Exported 3 of 3"),
                {"a.png: subject detail is broadly soft", "b.png: Possible text change — review",
                 "Receipts were saved beside the exports."});
    test::waitShown(review.window());
    const QImage batchShot = test::capture(review.window());
    test::keep(batchShot, "batch-review-" + scheme());
    EXPECT_TRUE(test::shows(review.window(), batchShot));
    BatchReviewWindow::setComparisonView(nullptr);
}

// The second argument names the runs, so a test's full name ends in /light or /dark and one scheme
// can be picked with a filter. GoogleTest wants such names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, QueueWindowsScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::queue::ui
