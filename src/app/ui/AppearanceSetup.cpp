/*
 * Hands the appearance override found in the settings to the application's colours as a scheme.
 */
#include "app/ui/AppearanceSetup.h"

#include "app/AppearanceOverride.h"
#include "ui/AppColors.h"

namespace pelorin::app {

void applyAppearanceOverride(const platform::Settings& defaults) {
    AppearanceOverride::apply(
        [](std::optional<Appearance> appearance) {
            // Left empty when there is no override, and passed on that way.
            std::optional<ui::ColorScheme> scheme;
            if (appearance) scheme = *appearance == Appearance::dark ? ui::ColorScheme::dark : ui::ColorScheme::light;
            ui::AppColors::setAppearanceOverride(scheme);
        },
        defaults);
}

} // namespace pelorin::app
