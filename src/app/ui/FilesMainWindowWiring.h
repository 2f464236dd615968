// The Files and Recipes windows beside the document window: the options a folder batch uses, the
// Recipes window's active photo, and the delegate's hooks for them (the document window's own
// hooks are DocumentWindowWiring's). Also the plain entry points the menu bar calls.
#pragma once
#include "app/AppDelegate.h"

#include <functional>
#include <optional>
#include <string>

namespace pelorin::app {

// After WindowedApplication::install: fills the Files windows' hooks (wireFilesWindows) and
// installs the Recipes window. Main thread, with a display.
void wireFilesWindowsIntoMainWindow(AppDelegate::Hooks& hooks);

// Menu commands (main thread, after wireFilesWindowsIntoMainWindow):
// the Recipes window, on a recipe when given;
void showRecipes(const std::optional<std::string>& recipeID = std::nullopt);
// "Open Folder…": the document window shown, with the folder batch's open panel on it;
void openFolderOnMainWindow();
// the quick-export setup of Enlarge 2×/4×/8× from the application (a sheet on the visible main
// window, else a window of its own); `onSave` runs after Save stored everything.
void showQuickExportSettings(std::function<void()> onSave = nullptr);

} // namespace pelorin::app
