// The "Apply Recipe" sheet: the planned work of one recipe run, line by line, with its counts,
// the exclusions to save, and the choice to export or cancel.
#pragma once
#include "recipes/RecipeBatchPlan.h"

#include <QDialog>

#include <functional>
#include <string>

namespace pelorin::recipes::ui {

// Controls carry object names for tests: "heading", "planText", "saveExclusions", "cancel",
// "export". Main thread only.
struct RecipeApplyPreviewSheet {
    RecipeApplyPreviewSheet() = delete;

    // Opens the sheet window-modal on `parent` and returns it. `done` runs once after the sheet
    // closed: true for the export button (Return while it is enabled), false for Cancel, Escape
    // or a close by the window manager.
    static QDialog* present(QWidget* parent, const std::string& recipeName, const RecipeBatchPlan& plan,
                            std::function<void(bool)> done);
};

} // namespace pelorin::recipes::ui
