/*
 * Gives the update controller its screen side: modal alerts, a small progress window, link opening
 * and questions about the application's state, all bundled as callbacks. An alert is answered
 * synchronously with a button index and a checkbox state, whereas opening a link runs on a thread
 * of its own and reports back through the main queue. A separate observer tells the controller
 * when the application becomes active.
 */
#include "app/ui/UpdateWindows.h"

#include "app/LinkOpener.h"
#include "platform/Dispatch.h"
#include "platform/Product.h"
#include "ui/BusyBar.h"
#include "ui/DialogLifetime.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace pelorin::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Counts only visible top-level widgets whose modality is exactly the one asked for, so an
// application-modal alert does not count as a window-modal sheet.
bool anyWindow(Qt::WindowModality modality) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowModality() == modality) return true;
    return false;
}

} // namespace

UpdateController::AlertAnswer runUpdateAlert(const UpdateController::Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromUtf8(platform::product::name.data(), platform::product::name.size()));
    box->setTextFormat(Qt::PlainText);
    box->setText(qt(alert.message));
    // This is the object name Qt gives its own message label; if it is not found, the text simply
    // keeps its normal weight.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
    }
    if (!alert.informative.empty()) {
        box->setInformativeText(qt(alert.informative));
        // Looked up after setInformativeText, because Qt creates this label only once there is
        // informative text.
        if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
            // An address shown there can be copied.
            informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
    }
    if (!QApplication::windowIcon().isNull()) box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    QList<QPushButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const QString title = qt(alert.buttons[i]);
        const bool last = i + 1 == alert.buttons.size();
        // Three titles become Accept, Action and Reject in that order; a single one is Accept, as
        // the first test wins. The platform may arrange buttons by role, so the answer is looked
        // up in `buttons`, which keeps the alert's order.
        buttons.append(box->addButton(title, i == 0 ? QMessageBox::AcceptRole
                                             : last ? QMessageBox::RejectRole
                                                    : QMessageBox::ActionRole));
    }
    // first() and last() need a non-empty list. With a single button, Return and Escape both
    // choose it.
    if (!buttons.isEmpty()) {
        box->setDefaultButton(buttons.first());
        box->setEscapeButton(buttons.last());
    }
    if (alert.checkbox) box->setCheckBox(new QCheckBox(qt(*alert.checkbox)));
    UpdateController::AlertAnswer answer;
    // The handler writes to locals by reference, so it has to run before runModal returns. The
    // index is -1 when no button of the list was clicked, and `checked` is false without a
    // checkbox.
    ui::runModal(box, [&](QMessageBox& answered, int) {
        answer.button = static_cast<int>(buttons.indexOf(qobject_cast<QPushButton*>(answered.clickedButton())));
        answer.checked = answered.checkBox() && answered.checkBox()->isChecked();
    });
    return answer;
}

void showCheckingWindow(bool shown) {
    static QPointer<QDialog> window;
    if (!shown) {
        // Deletion waits for the event loop, but the pointer is cleared at once, so a show that
        // follows directly makes a new window instead of finding the one on its way out.
        if (window) window->deleteLater();
        window = nullptr;
        return;
    }
    if (window) return;
    // A window of its own: the active window may be a sheet that ends while the check runs.
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setObjectName(QStringLiteral("updateChecking"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromUtf8(platform::product::name.data(), platform::product::name.size()));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 18);
    auto* label = new QLabel(QStringLiteral("Checking for updates\u2026"), dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* bar = new pelorin::ui::BusyBar(dialog); // the answer's time is unknown
    bar->setMinimumWidth(260);
    layout->addWidget(bar);
    window = dialog;
    dialog->show();
}

UpdateController::Windows updateWindows() {
    UpdateController::Windows w;
    // A check's or a notification's alert comes from outside any window's flow: no parent.
    w.alert = [](const UpdateController::Alert& a) { return runUpdateAlert(a); };
    w.showChecking = [](bool shown) { showCheckingWindow(shown); };
    // `url` and `done` are moved or copied into the thread, which is detached and may outlast this
    // call. `done` runs on the main thread and must be set, as it is called untested.
    w.openURL = [](const std::string& url, std::function<void(bool)> done) {
        // The opener is waited for (it says whether a browser took the link), away from the windows.
        std::thread([url, done = std::move(done)] {
            const bool opened = openLink(url);
            platform::asyncMain([done, opened] { done(opened); });
        }).detach();
    };
    w.appActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    w.modalActive = [] { return anyWindow(Qt::ApplicationModal); };
    w.sheetShowing = [] { return anyWindow(Qt::WindowModal); };
    return w;
}

// The connection lasts as long as the application object, so it holds the controller weakly and
// does nothing once that is gone. Every call adds another connection, so a second one for the same
// controller would notify it twice.
void observeActivation(std::weak_ptr<UpdateController> controller) {
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [controller](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        if (auto c = controller.lock()) c->becameActive();
    });
}

} // namespace pelorin::app
