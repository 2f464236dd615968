/*
 * Builds and shows a single About dialog from an Environment of texts and a link opener, so a
 * caller can replace either. show() closes the earlier dialog, stacks the labels and link in a
 * column, sizes and centres the window, then records it in the file-level pointer that window()
 * reads. The standard environment draws on the platform functions and a build-time macro.
 */
#include "app/ui/AboutPanel.h"

#include "platform/Version.h"
#include "ui/ActionBox.h"
#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/LinkButton.h"
#include "ui/MarkView.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>

#ifndef PELORIN_RELEASE_DATE
#define PELORIN_RELEASE_DATE "1970-01-01"
#endif

namespace pelorin::app {
namespace {

// Turns null by itself when the dialog is deleted. Closing alone only hides the dialog, so until
// the next show() this still points to it.
QPointer<QDialog> current;

// The label has no parent yet; the caller must add it to a layout, whose widget then owns it.
QLabel* secondaryLabel(const QString& text, qreal points) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::systemFont(points));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

AboutPanel::Environment AboutPanel::Environment::standard() {
    Environment environment;
    // Version and build are both set here, so the "0" in versionLine() appears only for an
    // environment filled in elsewhere.
    environment.version = QString::fromUtf8(platform::appVersion());
    environment.build = QString::fromUtf8(platform::appBuild());
    environment.releaseDate = QStringLiteral(PELORIN_RELEASE_DATE);
    environment.openUrl = [](const QUrl& url) {
        // An argument vector, never a shell string.
        QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    };
    return environment;
}

// With neither version nor build and the fallback date this gives "Version 0 (0) · released
// 1970-01-01".
QString AboutPanel::versionLine(const Environment& environment) {
    return QStringLiteral("Version ") + environment.version.value_or(QStringLiteral("0")) + QStringLiteral(" (") +
           environment.build.value_or(QStringLiteral("0")) + QStringLiteral(") · released ") + environment.releaseDate;
}

const QString& AboutPanel::aboutText() {
    static const QString text = QStringLiteral(
        "Exact and Clarity enlarge only what is already in your photo; Enhance (AI) adds estimated detail. "
        "Your photos stay on your computer.");
    return text;
}

QDialog* AboutPanel::window() { return current.data(); }

QDialog* AboutPanel::show(const Environment& environment) {
    if (current) {
        current->close();
        // Deletion waits for the event loop, so a call from one of the old dialog's own handlers
        // does not destroy it while that handler runs.
        current->deleteLater();
        current = nullptr;
    }

    auto* window = new QDialog(nullptr,
                               Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("About ") + ui::Brand::productName());
    window->setObjectName(QStringLiteral("aboutPanel"));
    window->resize(420, 10);

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);

    auto* mark = new ui::MarkView(72);
    mark->setObjectName(QStringLiteral("mark"));
    mark->setFixedSize(72, 72);

    auto* wordmark = new ui::StyledLabel();
    wordmark->setObjectName(QStringLiteral("wordmark"));
    wordmark->setStyledText(ui::Brand::wordmark(22, QFont::Bold, ui::AppColors::wordmarkInk()));

    auto* version = secondaryLabel(versionLine(environment), 11);
    version->setObjectName(QStringLiteral("versionLine"));

    auto* about = secondaryLabel(aboutText(), 12);
    about->setObjectName(QStringLiteral("aboutText"));
    about->setWordWrap(true);
    about->setFixedWidth(340);

    auto* link = new ui::LinkButton(ui::Brand::websiteTitle());
    link->setObjectName(QStringLiteral("websiteLink"));
    // A copy, because the click comes after show() has returned, when a default environment
    // argument no longer exists.
    const auto openUrl = environment.openUrl;
    ui::ActionBox::shared().wire(link, [openUrl] {
        if (openUrl) openUrl(ui::Brand::websiteURL());
    });

    // Spacing 8 between the views, except 2 after the wordmark and 14 after the version line
    // and after the about text.
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(wordmark, 0, Qt::AlignHCenter);
    layout->addSpacing(2);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    layout->addWidget(about, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    layout->addWidget(link, 0, Qt::AlignHCenter);

    ui::pin(stack, window);
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Needs the final size, so it follows adjustSize(). With an area of 1920 by 1040 at the
        // origin the centre is (959, 519), and a 420 by 300 window goes to (749, 369).
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    current = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace pelorin::app
