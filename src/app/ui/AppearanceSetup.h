// Applies the stored appearance override to the running application's palette and colours.
#pragma once

namespace pelorin::platform {
class Settings;
}

namespace pelorin::app {

// Reads "PelorinAppearanceOverride" and pins the application to light or dark, or lets it follow
// the system. Called once while the application finishes launching (main thread).
void applyAppearanceOverride(const platform::Settings& defaults);

} // namespace pelorin::app
