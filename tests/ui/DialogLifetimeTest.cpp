// A dialog run modally whose answer is read only while it exists: a sheet that closes under its
// own alert takes the alert away without a crash and without an answer.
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
