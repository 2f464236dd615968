#include "FilesWindowFixture.h"

#include "filesmenu/FilesRunSummaryFormatter.h"
#include "filesmenu/ui/FilesRunReceiptSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::filesmenu::ui {
namespace {

// The run is named in the text, over the summary: where no window manager draws a title bar, two
// runs' sheets would both say only "1 file exported."
TEST(FilesRunReceiptSheet, ShowsTheRunsNameAndTheSummaryAsPlainTextAndClosesOnReturn) {
    FilesWindowFixture f;
    f.showMain();
    FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Enlarge 4× <b>x</b>";
    receipt.exported = 3;
    receipt.failed = 1;
    receipt.usedEnhance = true;
    QPointer<QDialog> sheet = FilesRunReceiptSheet::present(f.main.get(), receipt);
    test::waitShown(sheet);
    EXPECT_EQ(sheet->windowTitle(), "Enlarge 4× <b>x</b>");
    EXPECT_EQ(sheet->parentWidget(), f.main.get());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* title = sheet->findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "Enlarge 4× <b>x</b>");
    EXPECT_TRUE(title->isVisible());
    auto* body = sheet->findChild<QLabel*>("body");
    EXPECT_LT(title->y(), body->y());
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
    EXPECT_EQ(body->text().toStdString(), FilesRunSummaryFormatter::body(receipt.summary()));
    // The AI disclosure closes the text.
    EXPECT_TRUE(
        body->text().endsWith(QString::fromUtf8(FilesRunSummaryFormatter::aiDisclosure.data(),
                                                static_cast<int>(FilesRunSummaryFormatter::aiDisclosure.size()))));
    EXPECT_FALSE(sheet->findChild<QLabel*>("reasons")); // none recorded, none shown
    QTest::keyClick(sheet, Qt::Key_Return);
    test::settle();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
}

// "See receipt." leads to why: each failure's line, the first twenty, then how many more.
TEST(FilesRunReceiptSheet, ListsTheReasonsOfWhatFailed) {
    FilesWindowFixture f;
    f.showMain();
    FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Web";
    receipt.failed = 22;
    for (int i = 1; i <= 22; ++i) receipt.reasons.push_back("p" + std::to_string(i) + ".png: <b>not</b> a photo");
    QPointer<QDialog> sheet = FilesRunReceiptSheet::present(f.main.get(), receipt);
    test::waitShown(sheet);
    auto* reasons = sheet->findChild<QLabel*>("reasons");
    ASSERT_TRUE(reasons);
    EXPECT_EQ(reasons->textFormat(), Qt::PlainText);
    const QStringList lines = reasons->text().split('\n');
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(lines.front(), "p1.png: <b>not</b> a photo");
    EXPECT_EQ(lines[19], "p20.png: <b>not</b> a photo");
    EXPECT_EQ(lines.back(), "…and 2 more.");
    sheet->findChild<QPushButton*>("close")->click();
    test::settle();
}

// A run's name and reasons long enough to wrap show whole: each label is as tall as its text at
// its width, and the sheet shows all of it.
TEST(FilesRunReceiptSheet, ReasonsWrapWhole) {
    FilesWindowFixture f;
    f.showMain();
    FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Web exports for the shop’s summer catalogue, 2000 px on the long edge in sRGB";
    receipt.exported = 1;
    receipt.failed = 2;
    receipt.reasons = {"DSC_0042.jpg: The output couldn’t be saved: Read-only file system.",
                       "a photo from the trip to the coast.jpg: Pelorin couldn’t read this photo: the file ends "
                       "before its image data does."};
    QPointer<QDialog> sheet = FilesRunReceiptSheet::present(f.main.get(), receipt);
    test::waitShown(sheet);
    for (const char* name : {"title", "body", "reasons"}) {
        SCOPED_TRACE(name);
        auto* label = sheet->findChild<QLabel*>(name);
        ASSERT_TRUE(label);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Inside what the sheet shows.
        const QRect shown = label->visibleRegion().boundingRect();
        EXPECT_EQ(shown.height(), label->height());
    }
    EXPECT_TRUE(sheet->findChild<QLabel*>("reasons")->text().endsWith("image data does."));
    sheet->findChild<QPushButton*>("close")->click();
    test::settle();
}

} // namespace
} // namespace pelorin::filesmenu::ui
