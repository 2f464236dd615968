/*
 * Holds the process-wide callbacks through which Files-run windows reach the main and Recipes
 * windows, and places free-standing windows on screen.
 */
#include "filesmenu/ui/FilesWindowHooks.h"

#include "platform/Log.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace pelorin::filesmenu::ui {

FilesWindowHooks& FilesWindowHooks::shared() {
    // Built on the first call; visibleMainWindow stays empty, so mainWindow() gives null until it
    // is assigned.
    static FilesWindowHooks hooks = [] {
        FilesWindowHooks h;
        h.showRecipes = [](const std::optional<std::string>& id, bool, SetupReveal) {
            platform::log::info("finder", "Files: no Recipes window to show" + (id ? " for " + *id : std::string()));
        };
        return h;
    }();
    return hooks;
}

void bringForward(QWidget* window, bool centre) {
    if (centre) {
        // Sized first because the position depends on it: a 400 by 200 window on an area centred
        // at (959, 519) goes to (759, 419).
        window->adjustSize();
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace pelorin::filesmenu::ui
