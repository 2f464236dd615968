// The batch review window: lines, and the review of one output's receipt against the files on
// disk as they are now.
#include "queue/ui/BatchReviewWindow.h"

#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "ui/WindowTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::queue::ui {
namespace {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;

TEST(BatchReviewWindow, LinesWithABlankLineBetween) {
    // Qt needs its application object before the first widget is built, so this call stands ahead
    // of the window, here and in the other tests.
    test::app();
    BatchReviewWindow review;
    review.show(QStringLiteral("Exported 2 of 2"), {"a", "b"});
    EXPECT_EQ(review.text()->toPlainText(), QStringLiteral("a\n\nb"));
    EXPECT_EQ(review.window()->windowTitle(), QStringLiteral("Exported 2 of 2"));
    EXPECT_TRUE(review.window()->isVisible());
    EXPECT_TRUE(review.text()->isReadOnly());
    EXPECT_EQ(review.text()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Showing again on the same window replaces both title and text. The tags must come out as
    // typed: read as rich text, the line would leave just "x", and a file name or message with
    // angle brackets in it would be mangled.
    review.show(QStringLiteral("Again"), {"<b>x</b>"});
    EXPECT_EQ(review.text()->toPlainText(), QStringLiteral("<b>x</b>"));
}

// A receipt review world: an output with its receipt, the source it names.
struct ReceiptWorld {
    testkit::TempHome home;
    testkit::TempDir dir;
    // Both paths are built from dir, and members initialise in declaration order, so dir has to
    // stay declared above them.
    fs::path source = dir / "a.png";
    fs::path output = dir / "a_32x24.png";
    // Held as JSON until writeReceipt, so a test can still change or drop fields after
    // construction.
    nlohmann::json receipt;
    int comparisonsBuilt = 0;
    std::size_t regionsSeen = 0;

    ReceiptWorld() {
        test::app();
        testkit::writePng(source, {.width = 16, .height = 12});
        testkit::writePng(output, {.width = 32, .height = 24});
        // The hashes are taken here, right after the images are written, and are not taken again
        // later. A test that rewrites a file afterwards therefore gets a receipt that no longer
        // matches it. The single comparison entry is what makes regionsSeen 1 when a comparison is
        // built.
        receipt = {{"output_sha256", *Receipt::sha256(output)},
                   {"source", {{"path", source.string()}, {"hash", *Receipt::sha256(source)}}},
                   {"disclosure", nlohmann::json::array({"CLAIM-ESTIMATE-EXPORT"})},
                   {"text_check",
                    {{"ran", true},
                     {"flagged", true},
                     {"comparisons",
                      nlohmann::json::array({{{"text", "EXIT"},
                                              {"source_text", "EXIT"},
                                              {"export_text", "EXlT"},
                                              {"box", {{"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.3}}}}})}}}};
        // The view factory is set on the class, not on one window, so it serves whichever window
        // the test builds next. It captures this world by address, counts its calls and returns a
        // label of a known size, which the geometry checks rely on.
        BatchReviewWindow::setComparisonView([this](const engine::SourceImage& image, std::uint32_t,
                                                    const fs::path& exported,
                                                    const std::vector<subject::TextCheck::TextRegion>& regions) {
            ++comparisonsBuilt;
            regionsSeen = regions.size();
            EXPECT_EQ(exported, output);
            EXPECT_EQ(image.path, source);
            auto* label = new QLabel(QStringLiteral("comparison"));
            label->setObjectName("comparison");
            label->setFixedSize(300, 120);
            return label;
        });
    }
    // The factory holds a pointer to this world. Left in place, it would be called on a destroyed
    // object by the next test that shows a receipt with comparisons.
    ~ReceiptWorld() { BatchReviewWindow::setComparisonView(nullptr); }
    // Writes the receipt as it stands at the moment of the call, at the place the review looks it
    // up for this output.
    void writeReceipt() { testkit::writeText(ReceiptLocation::receiptPath(output), receipt.dump()); }
};

TEST(BatchReviewWindow, ReceiptOfAMatchingOutputWithComparisons) {
    ReceiptWorld w;
    w.writeReceipt();
    BatchReviewWindow review;
    review.showReceipt(w.output);
    EXPECT_EQ(review.window()->windowTitle(), QStringLiteral("Receipt — a_32x24.png"));
    const QString text = review.text()->toPlainText();
    // The text has three parts with a blank line between each: the note, the receipt's JSON, and
    // the sentence that stands for the disclosure code in it.
    EXPECT_TRUE(text.startsWith(BatchReviewWindow::receiptNote() + QStringLiteral("\n\n{"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("}\n\nContains AI-estimated detail")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"output_sha256\"")));
    EXPECT_EQ(w.comparisonsBuilt, 1);
    EXPECT_EQ(w.regionsSeen, 1u);
    ASSERT_TRUE(review.comparison());
    // The numbers hang together: the comparison starts at 230 and is 120 high, so it ends at 350;
    // the text follows 10 lower at 360 and is 490 high, which gives the page its 850. Across, 660
    // of text with 10 on either side make 680.
    EXPECT_EQ(review.scroll()->widget()->size(), QSize(680, 850));
    EXPECT_EQ(review.text()->geometry(), QRect(10, 360, 660, 490));
    EXPECT_EQ(review.comparison()->geometry(), QRect(10, 230, 300, 120));
    // The next batch summary puts the text view back on its own.
    review.show(QStringLiteral("Exported 1 of 1"), {"a"});
    EXPECT_EQ(review.scroll()->widget(), review.text());
    EXPECT_FALSE(review.comparison());
}

TEST(BatchReviewWindow, ReceiptReviewChecksFilesAsTheyAreNow) {
    // One way each in which the files or the receipt can fail to support a comparison. In all six
    // the comparison view must not be built; what differs is the text, and whether the window
    // opens at all.
    enum class World { changedOutput, noReceipt, replacedSource, fifoSource, unloadableSource, noComparisons };
    for (World world : {World::changedOutput, World::noReceipt, World::replacedSource, World::fifoSource,
                        World::unloadableSource, World::noComparisons}) {
        ReceiptWorld w;
        switch (world) {
        // Same size, other tone: the picture still loads, so just the hash tells it from the
        // output the receipt was written for.
        case World::changedOutput: testkit::writePng(w.output, {.width = 32, .height = 24, .tone = 0x20}); break;
        case World::noReceipt: break;
        case World::replacedSource: testkit::writePng(w.source, {.width = 16, .height = 12, .tone = 0x10}); break;
        case World::fifoSource:
            fs::remove(w.source);
            // Opening a pipe for reading waits until something opens it for writing, and nothing
            // here does. If the review opened the source without looking at its kind first, this
            // case would hang.
            ASSERT_EQ(::mkfifo(w.source.c_str(), 0600), 0);
            break;
        // These bytes do not match the recorded hash either, yet the text expected below starts
        // with the plain note and not with the changed-source warning.
        case World::unloadableSource: testkit::writeText(w.source, "not an image"); break;
        case World::noComparisons: w.receipt["text_check"].erase("comparisons"); break;
        }
        // Written after the files were changed, but with the hashes taken in the constructor, so
        // the mismatch stays in it.
        if (world != World::noReceipt) w.writeReceipt();
        BatchReviewWindow review;
        const auto started = std::chrono::steady_clock::now();
        review.showReceipt(w.output);
        (void)started;
        const QString text = review.text()->toPlainText();
        EXPECT_EQ(w.comparisonsBuilt, 0) << int(world);
        EXPECT_FALSE(review.comparison()) << int(world);
        switch (world) {
        // A warning goes ahead of the note and does not replace it; the receipt can still be read.
        case World::changedOutput:
            EXPECT_TRUE(text.startsWith(BatchReviewWindow::mismatchWarning() + QStringLiteral("\n\n") +
                                        BatchReviewWindow::receiptNote()));
            break;
        case World::noReceipt:
            // Without a receipt there is nothing to review, so no empty window may appear.
            EXPECT_FALSE(review.window()->isVisible());
            EXPECT_TRUE(text.isEmpty());
            break;
        case World::replacedSource:
            EXPECT_TRUE(text.startsWith(BatchReviewWindow::sourceChangedWarning() + QStringLiteral("\n\n") +
                                        BatchReviewWindow::receiptNote()));
            break;
        case World::fifoSource:
        case World::unloadableSource:
        case World::noComparisons:
            // A comparison that can't be made is no reason to warn or to hide the receipt: the
            // window opens with the note first, as for a matching output.
            EXPECT_TRUE(text.startsWith(BatchReviewWindow::receiptNote())) << int(world);
            EXPECT_TRUE(review.window()->isVisible());
            break;
        }
    }
}

} // namespace
} // namespace pelorin::queue::ui

namespace pelorin::queue::ui {
namespace {

// Summaries of jobs that end one after another (Export All Tabs) each stay on screen in a window
// of their own; a closed window is used again; Close and Escape close a window.
TEST(BatchReviewWindow, SummariesDoNotReplaceOneAnotherAndCanBeClosed) {
    test::app();
    BatchReviewWindow& first = BatchReviewWindow::showSummary(QStringLiteral("Exported a.png"), {"a"});
    BatchReviewWindow& second = BatchReviewWindow::showSummary(QStringLiteral("Exported b.png"), {"b"});
    EXPECT_NE(&first, &second);
    EXPECT_TRUE(first.window()->isVisible());
    EXPECT_TRUE(second.window()->isVisible());
    EXPECT_EQ(first.window()->windowTitle(), QStringLiteral("Exported a.png"));
    EXPECT_EQ(first.text()->toPlainText(), QStringLiteral("a"));
    EXPECT_EQ(second.text()->toPlainText(), QStringLiteral("b"));
    // A new summary is set off 28 to the right and 28 down, so the title of the one beneath stays
    // in sight.
    EXPECT_EQ(second.window()->pos(), first.window()->pos() + QPoint(28, 28));

    ASSERT_TRUE(first.closeButton()->isVisible());
    // Closing hides the window and keeps the object, which is why first can still be asked about
    // below and be handed out again as third.
    QTest::mouseClick(first.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(first.window()->isVisible());
    BatchReviewWindow& third = BatchReviewWindow::showSummary(QStringLiteral("Exported c.png"), {"c"});
    EXPECT_EQ(&third, &first); // the closed one again
    EXPECT_TRUE(second.window()->isVisible());
    // The spot the closed one left is taken again; the next summary passes every spot still taken.
    BatchReviewWindow& fourth = BatchReviewWindow::showSummary(QStringLiteral("Exported d.png"), {"d"});
    std::vector<QWidget*> shown;
    for (QWidget* window : {second.window(), third.window(), fourth.window()}) {
        EXPECT_TRUE(window->isVisible());
        // Compares each window with those before it, so all three pairs are covered. A distance of
        // 28 along one axis is enough; two windows on the same spot would give 0 on both.
        for (QWidget* other : shown)
            EXPECT_TRUE(std::abs(other->x() - window->x()) >= 28 || std::abs(other->y() - window->y()) >= 28)
                << window->windowTitle().toStdString() << " over " << other->windowTitle().toStdString();
        shown.push_back(window);
    }
    fourth.window()->close();

    // Qt matches window shortcuts in the active window, so the window is made active before the
    // key is sent. Escape is tried once with the text as receiver and once with the window itself,
    // since the text view sees keys first when it has the focus.
    QApplication::setActiveWindow(second.window());
    QTest::keyClick(second.text(), Qt::Key_Escape);
    EXPECT_FALSE(second.window()->isVisible());
    QApplication::setActiveWindow(third.window());
    QTest::keyClick(third.window(), Qt::Key_Escape);
    EXPECT_FALSE(third.window()->isVisible());
}

// "Close" is drawn as the default button: Return and Enter close the window as it does, from the
// text (where the focus is) and from the window.
TEST(BatchReviewWindow, ReturnAndEnterCloseASummary) {
    test::app();
    // Return is the key of the main block and Enter the one of the number pad; Qt reports them as
    // two keys, so each is tried on both receivers, four rounds in all.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (const bool fromText : {true, false}) {
            SCOPED_TRACE(std::to_string(int(key)) + (fromText ? " on the text" : " on the window"));
            BatchReviewWindow& shown = BatchReviewWindow::showSummary(QStringLiteral("Stopped"), {"a", "b"});
            ASSERT_TRUE(shown.window()->isVisible());
            QApplication::setActiveWindow(shown.window());
            QTest::keyClick(fromText ? static_cast<QWidget*>(shown.text()) : shown.window(), key);
            EXPECT_FALSE(shown.window()->isVisible());
            // The text can still be read after closing. A key that reached the editor as input
            // would have added a line break to it.
            EXPECT_EQ(shown.text()->toPlainText(), QStringLiteral("a\n\nb")); // nothing typed into it
        }
    }
}

} // namespace
} // namespace pelorin::queue::ui
