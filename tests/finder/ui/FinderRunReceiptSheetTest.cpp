/*
 * Presents a receipt sheet over a shown main window and compares it with the receipt it was given:
 * the title, the window-modal tie to its parent, and body text equal to what the formatter makes
 * of the same receipt's summary. The Return key must then dismiss it.
 */
#include "FinderWindowFixture.h"

#include "finder/FinderRunSummaryFormatter.h"
#include "finder/ui/FinderRunReceiptSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::finder::ui {
namespace {

TEST(FinderRunReceiptSheet, ShowsTheSummaryAsPlainTextAndClosesOnReturn) {
    FinderWindowFixture f;
    f.showMain();
    FinderRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Enlarge 4× <b>x</b>";
    receipt.exported = 3;
    receipt.failed = 1;
    receipt.usedEnhance = true;
    // QPointer turns null when the dialog is deleted, so the last check holds whether closing
    // hides the sheet or destroys it.
    QPointer<QDialog> sheet = FinderRunReceiptSheet::present(f.main.get(), receipt);
    test::waitShown(sheet);
    EXPECT_EQ(sheet->windowTitle(), "Enlarge 4× <b>x</b>");
    EXPECT_EQ(sheet->parentWidget(), f.main.get());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* body = sheet->findChild<QLabel*>("body");
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
    EXPECT_EQ(body->text().toStdString(), FinderRunSummaryFormatter::body(receipt.summary()));
    // The AI disclosure closes the text.
    EXPECT_TRUE(body->text().endsWith(QString::fromUtf8(FinderRunSummaryFormatter::aiDisclosure.data(),
                                                        static_cast<int>(FinderRunSummaryFormatter::aiDisclosure.size()))));
    QTest::keyClick(sheet, Qt::Key_Return);
    test::settle();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
}

} // namespace
} // namespace pelorin::finder::ui
