// The "Edit Recipe" sheet: a recipe's name, its outputs (each edited in the output editor) and,
// through controls the application supplies, how Files folder runs of the recipe behave.
#pragma once
#include "recipes/RecipeDraft.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::recipes::ui {

// The Files folder-run controls of one recipe (include subfolders, where folder runs save): the
// view and the controls whose closures the sheet unregisters when it drops them.
struct FolderControls {
    QWidget* view = nullptr;
    std::vector<QWidget*> controls;
    // Inside `view`, where a Files run's error sends the user: the "Folder runs save to" group and
    // its "Choose…", and "Include subfolders". Null when the view has none.
    QWidget* destinationGroup = nullptr;
    QWidget* chooseDestination = nullptr;
    QWidget* includeSubfolders = nullptr;
};
// Builds them for a recipe id and its own destination, if any. Empty: no folder section.
using FolderControlsBuilder =
    std::function<FolderControls(const std::string& recipeID, const std::optional<std::string>& ownDestination)>;

// Controls carry object names for tests ("name", "outputs", "addOutput", "folderSection",
// "error", "cancel", "save"; per row "edit<n>", "remove<n>", "summary<n>"). Main thread only.
struct RecipeDetailSheet {
    RecipeDetailSheet() = delete;

    using Done = std::function<void(const std::optional<RecipeDraft>&)>;

    // Where the sheet opens: at its top, or scrolled to the folder-run control a Files run's error
    // sends the user to, with the keyboard focus on it.
    enum class Reveal { top, folderDestination, includeSubfolders };

    // Opens the sheet window-modal on `parent` and returns it. `done` runs exactly once, after the
    // sheet closed: with the edited draft after a Save that passed the checks (the button or
    // Return), with nothing after Cancel, Escape or a close by the window manager.
    static QDialog* present(QWidget* parent, const RecipeDraft& draft, FolderControlsBuilder folderControls, Done done,
                            Reveal reveal = Reveal::top);

    // The folder every output saves to (by canonical equivalence), else nothing.
    static std::optional<std::string> ownDestination(const std::vector<RecipeOutputDraft>& outputs);
};

} // namespace pelorin::recipes::ui
