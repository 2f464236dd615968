// The folder-run controls of one Files command: include subfolders, and where folder runs save.
// The quick-export setup sheet shows them for Enlarge; the Recipes window embeds them for a recipe.
#pragma once
#include "filesmenu/FilesMenuIdentity.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pelorin::filesmenu::ui {

// Every control writes to FilesMenuStore::shared() the moment it changes: a sheet's Cancel does
// not undo it. Controls carry object names for tests ("includeSubfolders", "destinationPath",
// "chooseDestination", "clearDestination", "destinationNote"; the "Folder runs save to" group
// "destinationGroup"). Main thread only.
struct FilesSetupControls {
    FilesSetupControls() = delete;

    struct Built {
        QWidget* view = nullptr;        // a vertical stack; the caller owns it once placed
        std::vector<QWidget*> controls; // checkbox, "Choose…", "Clear": registered with ActionBox
        // Where a run's error sends the user: the "Folder runs save to" group and its "Choose…",
        // and "Include subfolders" (inside `view`).
        QWidget* destinationGroup = nullptr;
        QWidget* chooseDestination = nullptr;
        QWidget* includeSubfolders = nullptr;
    };

    // `ownDestination`: the folder a recipe saves to itself; "Choose…" and "Clear" are then
    // hidden and disabled. The caller unregisters `controls` from ActionBox when it drops the view.
    static Built build(const FilesMenuIdentity& identity, const std::optional<std::string>& ownDestination);
};

} // namespace pelorin::filesmenu::ui
