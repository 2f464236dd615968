// The recipe library as the Files menu store lists it: the application wires the two together,
// so neither the recipes nor the menu store knows the other. Main thread, like both of them.
#pragma once
#include "filesmenu/FilesMenuStore.h"

namespace pelorin::app {

// The recipe library's listing in the form FilesMenuStore::installRecipeLibrary takes: every
// file of the library, usable or refused, newest first.
filesmenu::FilesRecipeEntries recipeMenuEntries();

} // namespace pelorin::app
