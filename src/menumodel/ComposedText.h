// Canonical-equivalence key for names and paths: the NFC form, so a precomposed and a decomposed
// accent compare (and sort) alike. Lives with the menu model, the lowest library that has ICU.
#pragma once
#include <string>

namespace pelorin::filesmenu {

// The text in composed form (NFC); the text itself when ICU cannot normalise it.
std::string composedForm(const std::string& text);

} // namespace pelorin::filesmenu
