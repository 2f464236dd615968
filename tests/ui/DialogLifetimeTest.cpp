// Which window an alert from outside any window's flow is put over, and a dialog run modally whose
// answer is read only while it exists: a sheet that closes under its own alert takes the alert
// away without a crash and without an answer.
#include "ui/DialogLifetime.h"

#include "ui/WindowTestKit.h"

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

TEST(DialogLifetime, AnAlertFromOutsideTakesALastingWindowNeverATransientOne) {
    test::app();
    QMainWindow lasting;
    markLasting(&lasting);
    lasting.show();
    QWidget plain; // a window that does not say it lasts (it may delete itself)
    plain.show();
    QDialog sheet(&lasting);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QDialog sheetOnSheet(&sheet);
    sheetOnSheet.show();
    QDialog progress; // a window of its own, ending with its job
    progress.show();
    QMessageBox alertOverProgress(&progress);
    QDialog sheetOnPlain(&plain);
    QMainWindow hidden;
    markLasting(&hidden);
    QDialog sheetOnHidden(&hidden);
    QWidget* child = new QPushButton(&sheet); // a control inside a sheet: its window counts

    struct Case {
        const char* name;
        QWidget* over;
        QWidget* parent;
    };
    for (const Case& c :
         {Case{"nothing active", nullptr, nullptr}, Case{"the lasting window", &lasting, &lasting},
          Case{"its sheet", &sheet, &lasting}, Case{"a sheet on its sheet", &sheetOnSheet, &lasting},
          Case{"a control in its sheet", child, &lasting}, Case{"a progress window of its own", &progress, nullptr},
          Case{"an alert over that", &alertOverProgress, nullptr}, Case{"a window that may go", &plain, nullptr},
          Case{"a sheet on that", &sheetOnPlain, nullptr},
          Case{"a sheet on a hidden lasting window", &sheetOnHidden, nullptr}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outsideFlowParent(c.over), c.parent);
    }
    EXPECT_TRUE(isLasting(&lasting));
    EXPECT_FALSE(isLasting(&sheet));
    EXPECT_FALSE(isLasting(nullptr));
}

TEST(DialogLifetime, RunModalReadsTheAnswerThenLetsTheDialogGo) {
    test::app();
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Question"));
    QPushButton* yes = box->addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("No"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose); // kept until read all the same
    QPointer<QMessageBox> guard(box);
    test::whenIdle([yes] { yes->click(); });
    QString clicked;
    EXPECT_TRUE(runModal(box, [&](QMessageBox& answered, int) { clicked = answered.clickedButton()->text(); }));
    EXPECT_EQ(clicked, QStringLiteral("Yes"));
    EXPECT_TRUE(guard.isNull());
}

// The sheet under an alert, or the window under a sheet's panel, closes while it waits (its task
// ended): the alert goes with it, unanswered, and nothing is freed twice.
TEST(DialogLifetime, AWindowClosingUnderItsOwnAlertTakesItAwayUnanswered) {
    test::app();
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "deferred delete" : "delete");
        QMainWindow main;
        main.show();
        auto* sheet = new QDialog(&main);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->show();
        auto* alert = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Couldn’t save"), QMessageBox::Ok,
                                      sheet);
        QTimer::singleShot(0, sheet, [sheet, deferred] {
            sheet->hide();
            if (deferred) sheet->deleteLater();
            else delete sheet;
        });
        bool read = false;
        EXPECT_FALSE(runModal(alert, [&](QMessageBox&, int) { read = true; }));
        EXPECT_FALSE(read);
        test::settle();
    }
}

} // namespace
} // namespace pelorin::ui
