/*
 * Puts up a dialog that lists the running work and turns its two buttons into calls on the
 * callbacks it is given. A half-second timer serves two ends: it asks whether the quit still
 * waits, closing the dialog if not, and otherwise writes the list afresh. The dialog is remembered
 * in a file-wide guarded pointer, so asking to quit again brings the visible one forward instead
 * of stacking a second.
 */
#include "app/ui/QuitWaitWindow.h"

#include "ui/ButtonRow.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pelorin::app {

namespace {

QString listText(const WorkInFlight& work) {
    QStringList lines;
    for (const auto& line : work.lines()) lines << QStringLiteral("• ") + QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

// Turns null by itself once the dialog is destroyed, which WA_DeleteOnClose brings about after a
// close.
QPointer<QDialog> shown;

} // namespace

// While one is visible the new `actions` are dropped and it keeps the callbacks it was made with.
// `work` must be set, as it is called untested; the other three may be empty.
QDialog* showQuitWaitWindow(QuitWaitActions actions) {
    // One that is closing (Keep Running, its deletion still to come) makes way for a new one.
    if (shown && shown->isVisible()) {
        shown->raise();
        shown->activateWindow();
        return shown;
    }
    QDialog* window = ui::sheetWindow(380);
    window->setObjectName(QStringLiteral("quitWaitWindow"));
    window->setWindowTitle(QStringLiteral("Pelorin"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Pelorin quits when this work is done"));
    title->setFont(ui::systemFont(14, QFont::DemiBold));
    title->setWordWrap(true);
    auto* list = new QLabel(listText(actions.work()));
    list->setObjectName(QStringLiteral("work"));
    list->setTextFormat(Qt::PlainText);
    list->setWordWrap(true);
    list->setFont(ui::systemFont(12));
    auto* keep = new QPushButton(QStringLiteral("Keep Running"));
    keep->setObjectName(QStringLiteral("keepRunning"));
    auto* stop = new QPushButton(QStringLiteral("Stop and Quit"));
    stop->setObjectName(QStringLiteral("stopAndQuit"));
    layout->addWidget(title);
    layout->addWidget(list);
    layout->addWidget(ui::buttonRow({stop, keep})); // the last, "Keep Running", is the default
    ui::pin(stack, window);

    QObject::connect(keep, &QPushButton::clicked, window, [window, keepRunning = actions.keepRunning] {
        if (keepRunning) keepRunning();
        window->close();
    });
    // The window stays open with both buttons disabled, so the stop is asked for only once, while
    // the timer goes on listing what is left.
    QObject::connect(stop, &QPushButton::clicked, window, [stop, keep, stopAndQuit = actions.stopAndQuit] {
        stop->setEnabled(false);
        keep->setEnabled(false);
        if (stopAndQuit) stopAndQuit();
    });
    // Closing the window some other way keeps the quit waiting; only "Keep Running" withdraws it,
    // or a request taken meanwhile, and then the window goes.
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, list, work = actions.work, waiting = actions.waiting] {
        if (waiting && !waiting()) {
            window->close();
            return;
        }
        list->setText(listText(work()));
    });
    timer->start(500);
    shown = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace pelorin::app
