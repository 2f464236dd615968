// How a launch came about, and what the application does for each kind: pure rules, no state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelorin::app {

// The four ways the application gets started. Equality and hashing by kind.
// The nested enumerators read as cases: LaunchIntent::gui, LaunchIntent::agent, ...
// Thread-safety: a plain value.
class LaunchIntent {
public:
    enum Kind : std::uint8_t {
        gui,       // nothing arrived before the launch was resolved
        filesMenu, // at least one Files-menu URL was handled
        photos,    // at least one delivery of photos to open was received
        agent,     // at least one agent route (an agent URL or a D-Bus intent) was handled
    };

    // Delay between the end of launching and the first launch resolution.
    static constexpr double launchGrace = 0.35;
    // One further wait for a launch that is not the default one and has received nothing yet.
    static constexpr double nonDefaultLaunchExtraGrace = 1.15;

    struct Behaviour {
        bool activatesApp = false;
        bool showsWindow = false;
        bool launchedForWork = false;
        bool offersResume = false;
        bool showsFirstRunSheet = false;

        bool quitWhenDone() const { return launchedForWork; }
        // The caller passes its own launched-for-work flag, which early work may already have set.
        bool showsDefaultWindow(bool launchedForWork) const { return showsWindow && !launchedForWork; }
        friend bool operator==(const Behaviour&, const Behaviour&) = default;
    };

    constexpr LaunchIntent(Kind kind) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    friend constexpr bool operator==(LaunchIntent a, LaunchIntent b) { return a.kind_ == b.kind_; }

    // guiWasOpen matters only for agent launches.
    Behaviour behaviour(bool guiWasOpen) const;

    // Photos to open win over everything, agent routes over Files-menu URLs; counts below 1 count as 0.
    static LaunchIntent classify(std::int64_t agentRoutes, std::int64_t filesMenuRoutes, std::int64_t photoOpens);
    static bool needsExtraGrace(LaunchIntent intent, bool launchIsDefault, bool alreadyWaited);
    static bool agentSessionIsInteractive(bool graceElapsed, bool resolvedAsGUI, bool launchedForWork,
                                          bool mainWindowVisible);

private:
    Kind kind_;
};

const char* toString(LaunchIntent intent);

} // namespace pelorin::app

template <> struct std::hash<pelorin::app::LaunchIntent> {
    std::size_t operator()(pelorin::app::LaunchIntent intent) const noexcept {
        return std::hash<int>()(static_cast<int>(intent.kind()));
    }
};
