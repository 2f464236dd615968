// The recipe library as the Files menu store lists it: the application wires the two together,
// so neither the recipes nor the menu store knows the other. Main thread, like both of them.
#pragma once
#include "filesmenu/FinderMenuStore.h"

namespace pelorin::app {

// The recipe library's listing in the form FinderMenuStore::installRecipeLibrary takes: every
// file of the library, usable or refused, newest first.
filesmenu::FinderRecipeEntries recipeMenuEntries();

} // namespace pelorin::app
