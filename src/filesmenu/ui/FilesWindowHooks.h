// What the Files-run windows reach outside their own area: the main window to attach sheets to,
// and the Recipes window. The application wires both; until then sheets are free-standing and a
// request for the Recipes window is only logged.
#pragma once
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace pelorin::filesmenu::ui {

// Main thread only.
struct FilesWindowHooks {
    // The main window when it exists and is visible now, else null.
    std::function<QWidget*()> visibleMainWindow;
    // Shows the Recipes window, selecting the recipe when given, with its edit sheet open when asked.
    std::function<void(const std::optional<std::string>& recipeID, bool openEditSheet)> showRecipes;

    static FilesWindowHooks& shared();
    QWidget* mainWindow() const { return visibleMainWindow ? visibleMainWindow() : nullptr; }
};

// Brings a free-standing window forward: centred on its screen, raised and activated as far as the
// window manager allows.
void bringForward(QWidget* window, bool centre);

} // namespace pelorin::filesmenu::ui
