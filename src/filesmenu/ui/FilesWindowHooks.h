// What the Files-run windows reach outside their own area: the main window to attach sheets to,
// and the Recipes window. The application wires both; until then sheets are free-standing and a
// request for the Recipes window is only logged.
#pragma once
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace pelorin::filesmenu::ui {

// Where the setup of a Files command opens: at its top (asked for from a menu); with where folder
// runs save to in view, whole, for a run that sends the user to its setup ("Set up options…"); or
// scrolled to the folder-run control a run's error sends the user to, with the keyboard focus on it.
enum class SetupReveal { top, folderGroup, folderDestination, includeSubfolders };

// Main thread only.
struct FilesWindowHooks {
    // The main window when it exists and is visible now, else null.
    std::function<QWidget*()> visibleMainWindow;
    // Shows the Recipes window, selecting the recipe when given, with its edit sheet open when
    // asked, there at the control `reveal` names.
    std::function<void(const std::optional<std::string>& recipeID, bool openEditSheet, SetupReveal reveal)> showRecipes;

    static FilesWindowHooks& shared();
    QWidget* mainWindow() const { return visibleMainWindow ? visibleMainWindow() : nullptr; }
};

// Brings a free-standing window forward: centred on its screen, raised and activated as far as the
// window manager allows.
void bringForward(QWidget* window, bool centre);

} // namespace pelorin::filesmenu::ui
