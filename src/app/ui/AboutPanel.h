// The application's own About window: mark, wordmark, version line, a sentence and a web link.
#pragma once
#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace pelorin::app {

// At most one About window is on screen: each show() closes the one before and builds the
// contents afresh. Main thread only.
struct AboutPanel {
    AboutPanel() = delete;

    struct Environment {
        std::optional<QString> version; // missing shows as "0"
        std::optional<QString> build;   // missing shows as "0"
        QString releaseDate;            // year-month-day, fixed when the program is built
        // Opens a web address in the default browser; the result is ignored.
        std::function<void(const QUrl&)> openUrl;

        // The running program's version and build, the build's date, and xdg-open.
        static Environment standard();
    };

    // "Version " + version + " (" + build + ") · released " + date.
    static QString versionLine(const Environment& environment);
    static const QString& aboutText();

    static QDialog* show(const Environment& environment = Environment::standard());
    // The About window now shown (null before the first show).
    static QDialog* window();
};

} // namespace pelorin::app
