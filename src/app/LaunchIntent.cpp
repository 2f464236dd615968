/*
 * Reduces what arrived during a launch to one kind, and derives from that kind the flags the
 * application acts on. Nothing is stored or changed here, so equal inputs give equal answers.
 */
#include "app/LaunchIntent.h"

namespace pelorin::app {

LaunchIntent::Behaviour LaunchIntent::behaviour(bool guiWasOpen) const {
    switch (kind_) {
    case gui:
        return {.activatesApp = true,
                .showsWindow = true,
                .launchedForWork = false,
                .offersResume = true,
                .showsFirstRunSheet = false};
    case filesMenu:
        return {.activatesApp = true,
                .showsWindow = false,
                .launchedForWork = true,
                .offersResume = true,
                .showsFirstRunSheet = true};
    case photos:
        return {.activatesApp = true,
                .showsWindow = false,
                .launchedForWork = true,
                .offersResume = true,
                .showsFirstRunSheet = false};
    case agent:
        // An agent route never brings the app forward; it works in the background unless a
        // window was already open for the user.
        return {.activatesApp = false,
                .showsWindow = false,
                .launchedForWork = !guiWasOpen,
                .offersResume = false,
                .showsFirstRunSheet = false};
    }
    // Reached only by a value outside the enumerators; all flags are then false.
    return {};
}

// The tests run in order of precedence: 2 agent routes and 1 Files-menu URL give agent, one photo
// delivery on top gives photos, and no arrivals give gui.
LaunchIntent LaunchIntent::classify(std::int64_t agentRoutes, std::int64_t filesMenuRoutes, std::int64_t photoOpens) {
    if (photoOpens >= 1) return photos;
    if (agentRoutes >= 1) return agent;
    if (filesMenuRoutes >= 1) return filesMenu;
    return gui;
}

// Only gui can still change by waiting, as the other kinds rest on something received. Passing
// alreadyWaited as true ends the waiting.
bool LaunchIntent::needsExtraGrace(LaunchIntent intent, bool launchIsDefault, bool alreadyWaited) {
    return intent == gui && !launchIsDefault && !alreadyWaited;
}

// A visible main window settles the question even during the grace period; without one, all three
// conditions must hold.
bool LaunchIntent::agentSessionIsInteractive(bool graceElapsed, bool resolvedAsGUI, bool launchedForWork,
                                             bool mainWindowVisible) {
    if (mainWindowVisible) return true;
    return graceElapsed && resolvedAsGUI && !launchedForWork;
}

const char* toString(LaunchIntent intent) {
    switch (intent.kind()) {
    case LaunchIntent::gui: return "gui";
    case LaunchIntent::filesMenu: return "filesMenu";
    case LaunchIntent::photos: return "photos";
    case LaunchIntent::agent: return "agent";
    }
    return "?";
}

} // namespace pelorin::app
