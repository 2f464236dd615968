// The desktop's settings that the windows follow, read from the settings portal
// (org.freedesktop.portal.Settings): reduce motion (GNOME's enable-animations) and the colour
// scheme (org.freedesktop.appearance color-scheme). Absent, unreadable or without a session bus:
// animations on, no preference.
//
// The backend is a record of function objects so that tests and other desktops can stand in for
// the portal. Thread-safety: a PortalSettings may be used from any thread (the live backend makes
// blocking D-Bus calls with a time-out, never starts a bus or the portal). SettingsCache is for one
// thread (the main thread).
#pragma once
#include "platform/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace pelorin::desktop {

// A setting's value as the portal sends it, unwrapped from its variants.
using PortalValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

enum class ColorSchemePreference { none, dark, light };

class PortalSettings {
public:
    static constexpr const char* busName = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* interfaceName = "org.freedesktop.portal.Settings";

    struct Backend {
        // The value of one setting, nothing when absent or unreadable.
        std::function<std::optional<PortalValue>(const std::string& nameSpace, const std::string& key)> read;
    };
    // Read over the session bus; nothing without a bus, without the portal (it is not
    // auto-started) or after `timeout`.
    static Backend sessionBus(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

    explicit PortalSettings(Backend backend = sessionBus());

    // True when the desktop turned animations off.
    bool reduceMotion() const;
    // 1 dark, 2 light; anything else no preference.
    ColorSchemePreference colorScheme() const;

private:
    Backend backend_;
};

// The portal's answers kept for a moment: the windows ask for reduce motion at every animation
// frame, and a D-Bus round trip per frame is not needed for a setting that rarely changes.
class SettingsCache {
public:
    SettingsCache(PortalSettings settings, std::shared_ptr<platform::Clock> clock, double maxAgeSeconds = 2.0);
    bool reduceMotion();
    ColorSchemePreference colorScheme();

    // The process's cache over the session bus and the system clock (main thread).
    static SettingsCache& shared();

private:
    void refresh();
    PortalSettings settings_;
    std::shared_ptr<platform::Clock> clock_;
    double maxAge_;
    std::optional<double> readAt_;
    bool reduceMotion_ = false;
    ColorSchemePreference scheme_ = ColorSchemePreference::none;
};

} // namespace pelorin::desktop
