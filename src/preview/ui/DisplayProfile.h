// The colour profile of a display as X11 publishes it: the root window's _ICC_PROFILE for the
// first screen, _ICC_PROFILE_<n> for the n-th (the convention of colour managers such as colord).
// Main thread only.
#pragma once
#include "preview/DisplayConversion.h"

class QScreen;

namespace pelorin::preview::ui::DisplayProfile {

// The profile of the display `screen` is on when X11 holds a usable RGB profile for it; nothing
// (sRGB) otherwise, and on other windowing systems.
DisplayConversion::DisplayProfile of(const QScreen* screen);

} // namespace pelorin::preview::ui::DisplayProfile
