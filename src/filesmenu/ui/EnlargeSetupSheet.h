// The quick-export setup of the Files menu's Enlarge 2×, 4× and 8×: per size the method, the
// AI-detail strength and the format, "Use app settings" to return a size to the application's
// settings, and the folder-run controls shared by all sizes.
#pragma once
#include "filesmenu/ui/FilesWindowHooks.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QDialog;

namespace pelorin::filesmenu::ui {

// Nothing per size is stored until Save (edited sizes get their snapshot, reset sizes lose it,
// untouched sizes stay as stored); the folder-run controls store each change at once. A sheet on
// the main window when it is visible, else a free-standing window whose close box is Cancel.
// Controls carry object names for tests ("sizes", "useAppSettings", "methods", "strength",
// "strengthValue", "strengthGroup", "format", "formatNote", "cancel", "save"; the scroll area
// "sheetScroll"). Main thread only.
struct EnlargeSetupSheet {
    EnlargeSetupSheet() = delete;

    using Reveal = SetupReveal;

    // `scale`: the size shown first (2, 4 or 8), 2× when none. `fromApp` picks the confirmation's
    // words. `completion` runs once the sheet is dismissed by Cancel or Save; `onSave` after Save
    // stored everything, before the sheet goes. One sheet at a time: asked for while one is open,
    // that one comes forward instead, on `scale` when given (each size keeps its edits) and shown
    // where `reveal` says; the latest caller's `fromApp` words the confirmation, and every
    // caller's `completion` and `onSave` run.
    static QDialog* present(std::optional<int> scale, bool fromApp, std::function<void()> completion,
                            std::function<void()> onSave, Reveal reveal = Reveal::top);

    static QString savedFromApp();   // "Settings saved. Pelorin ▸ Enlarge in Files will use them."
    static QString savedFromFiles(); // "Settings saved. Run the command again from Files."
};

// The two entry points that open the setup of one Files command.
namespace FilesSetupRouting {
void openRecipeSetup(const std::string& id);
void openEnlargeSetup(int scale);
} // namespace FilesSetupRouting

} // namespace pelorin::filesmenu::ui
