/*
 * Reads single desktop settings with blocking Read calls and turns the answers into two plain
 * preferences, using the default whenever a step fails. A query goes from the cache through
 * PortalSettings to the backend's read function; the reply is unwrapped, widened to one of the
 * PortalValue types and then interpreted. A failure travels back as an empty optional, without its
 * cause. The cache reads both preferences together under one time stamp, so they share one age.
 */
#include "desktop/PortalSettings.h"

#include "desktop/GLibHandles.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

namespace pelorin::desktop {

namespace {

using glib::ErrorFree;
using glib::ObjectUnref;
using glib::Variant;

// Works on a reference of its own, so the caller's stays untouched. Integers widen by signedness:
// a byte or uint32 becomes uint64, an int32 becomes int64. A type not tested below, such as an
// array, gives nothing.
std::optional<PortalValue> toValue(GVariant* v) {
    // Read wraps the value in one more variant than ReadOne does; unwrap every level.
    Variant held(g_variant_ref(v));
    while (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) held.reset(g_variant_get_variant(held.get()));
    GVariant* x = held.get();
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_BOOLEAN)) return PortalValue(bool(g_variant_get_boolean(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_UINT32)) return PortalValue(std::uint64_t(g_variant_get_uint32(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_INT32)) return PortalValue(std::int64_t(g_variant_get_int32(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_UINT64)) return PortalValue(std::uint64_t(g_variant_get_uint64(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_INT64)) return PortalValue(std::int64_t(g_variant_get_int64(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_BYTE)) return PortalValue(std::uint64_t(g_variant_get_byte(x)));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_DOUBLE)) return PortalValue(g_variant_get_double(x));
    if (g_variant_is_of_type(x, G_VARIANT_TYPE_STRING))
        return PortalValue(std::string(g_variant_get_string(x, nullptr)));
    return std::nullopt;
}

// Accepts either signedness, so a 1 sent as int32 or as uint32 reads the same. A negative number,
// a bool, a double or a string gives nothing.
std::optional<std::uint64_t> whole(const std::optional<PortalValue>& value) {
    if (!value) return std::nullopt;
    if (auto* u = std::get_if<std::uint64_t>(&*value)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&*value); i && *i >= 0) return std::uint64_t(*i);
    return std::nullopt;
}

} // namespace

PortalSettings::Backend PortalSettings::sessionBus(std::chrono::milliseconds timeout) {
    Backend backend;
    backend.read = [timeout](const std::string& nameSpace, const std::string& key) -> std::optional<PortalValue> {
        // Only an existing session bus counts: reading a setting must never start one.
        if (!platform::process::sessionBusAvailable()) return std::nullopt;
        GError* raw = nullptr;
        std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!bus) return std::nullopt;
        // A session bus that goes away must not end the application.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        raw = nullptr;
        // The expected type (v) makes GLib fail the call on a reply of another shape, so child 0
        // exists whenever reply is set.
        Variant reply(g_dbus_connection_call_sync(bus.get(), busName, objectPath, interfaceName, "Read",
                                                  g_variant_new("(ss)", nameSpace.c_str(), key.c_str()),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  int(timeout.count()), nullptr, &raw));
        error.reset(raw);
        if (!reply) return std::nullopt;
        Variant value(g_variant_get_child_value(reply.get(), 0));
        return toValue(value.get());
    };
    return backend;
}

PortalSettings::PortalSettings(Backend backend) : backend_(std::move(backend)) {}

bool PortalSettings::reduceMotion() const {
    if (!backend_.read) return false;
    const auto value = backend_.read("org.gnome.desktop.interface", "enable-animations");
    if (!value) return false;
    // The setting is the opposite of the answer: enable-animations false gives true here. A value
    // that is not a boolean counts as animations on.
    if (auto* b = std::get_if<bool>(&*value)) return !*b;
    return false;
}

ColorSchemePreference PortalSettings::colorScheme() const {
    if (!backend_.read) return ColorSchemePreference::none;
    const auto value = whole(backend_.read("org.freedesktop.appearance", "color-scheme"));
    // An empty optional equals no number, so a failed read falls through to none.
    if (value == 1u) return ColorSchemePreference::dark;
    if (value == 2u) return ColorSchemePreference::light;
    return ColorSchemePreference::none;
}

SettingsCache::SettingsCache(PortalSettings settings, std::shared_ptr<platform::Clock> clock, double maxAgeSeconds)
    : settings_(std::move(settings)), clock_(std::move(clock)), maxAge_(maxAgeSeconds) {}

void SettingsCache::refresh() {
    const double now = clock_->monotonicSeconds();
    // With a maximum age of 2.0, values read at 10.0 are kept at 11.9 and read again at 12.0; a
    // time before the stamp also forces a read. Defaults from failed reads are kept just as long.
    if (readAt_ && now - *readAt_ < maxAge_ && now >= *readAt_) return;
    reduceMotion_ = settings_.reduceMotion();
    scheme_ = settings_.colorScheme();
    readAt_ = now;
}

bool SettingsCache::reduceMotion() {
    refresh();
    return reduceMotion_;
}

ColorSchemePreference SettingsCache::colorScheme() {
    refresh();
    return scheme_;
}

SettingsCache& SettingsCache::shared() {
    static SettingsCache cache(PortalSettings(), platform::Clock::system());
    return cache;
}

} // namespace pelorin::desktop
