// The folder-run controls of one Files command: include subfolders, and where folder runs save.
// The quick-export setup sheet shows them for Enlarge; the Recipes window embeds them for a recipe.
#pragma once
#include "filesmenu/FilesMenuIdentity.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pelorin::filesmenu::ui {

// Every control writes to FilesMenuStore::shared() the moment it changes: a sheet's Cancel does
// not undo it. Built with a Held record instead, they write there and the store is left alone. Controls carry object
// names for tests ("includeSubfolders", "destinationPath", "chooseDestination", "clearDestination", "destinationNote";
// the "Folder runs save to" group "destinationGroup"). Main thread only.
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

    // The choices made for a recipe that is not saved yet, held back from the store. Controls built
    // again on the same record show them.
    struct Held {
        std::optional<bool> includeSubfolders;
        // Set by "Choose…" (a folder) and "Clear" (no folder); unset while neither was used.
        std::optional<std::optional<std::filesystem::path>> destination;
        // Stores under `identity` what differs from the store's values.
        void keep(const FilesMenuIdentity& identity) const;
    };

    // `ownDestination`: the folder a recipe saves to itself; "Choose…" and "Clear" are then
    // hidden and disabled. `held`: where the controls write instead of the store. The caller
    // unregisters `controls` from ActionBox when it drops the view.
    static Built build(const FilesMenuIdentity& identity, const std::optional<std::string>& ownDestination,
                       std::shared_ptr<Held> held = nullptr);
};

} // namespace pelorin::filesmenu::ui
