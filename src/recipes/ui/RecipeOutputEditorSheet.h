// The "Recipe Output" sheet: method and AI detail, size rule, format and its settings, colour,
// naming, destination, metadata and flattening of one recipe output.
#pragma once
#include "recipes/RecipeDraft.h"

#include <QDialog>

#include <functional>

namespace pelorin::recipes::ui {

// Edits a working copy that each control changes when the user uses it; only the naming template
// is checked. Controls carry object names for tests ("method", "aiDetail", "sizeMode", "sizeValue",
// "boxWidth", "boxHeight", "format", "jpegQuality", "lossless", "webpQuality", "colour",
// "template", "templateError", "destination", "chooseDestination", "useSourceFolder", "icc",
// "exif", "xmp", "gps", "flatten", "effort", "floor", "ceiling", "cancel", "save", and the rows
// "aiBox", "aiExplanation", "valueRow", "boxRow", "jpegRow", "webpRow", "effortRow", "floorRow",
// "ceilingRow"). Main thread only.
struct RecipeOutputEditorSheet {
    RecipeOutputEditorSheet() = delete;

    // Opens the sheet window-modal on `parent` and returns it. After a successful Save (the button
    // or Return) the sheet closes and `apply` runs once with the working copy; Cancel, Escape and
    // a close by the window manager call nothing.
    static QDialog* present(QWidget* parent, const RecipeOutputDraft& draft,
                            std::function<void(const RecipeOutputDraft&)> apply);
};

} // namespace pelorin::recipes::ui
