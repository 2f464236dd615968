// The settings-portal reader against a fake portal on the session bus of dbus-run-session (ctest
// runs this suite through it), without any bus, and behind its cache.
#include "desktop/PortalSettings.h"

#include "platform/Clock.h"
#include "testkit/Testkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <thread>

namespace pelorin::desktop {
namespace {

constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.portal.Desktop on its own connection and thread, answering Read from a table:
// the value wrapped twice as the portal's Read does (or once), NotFound for other keys, or no
// answer at all.
class FakePortal {
public:
    enum class Mode { doubleWrapped, singleWrapped, silent };

    FakePortal(std::map<std::pair<std::string, std::string>, GVariant*> values, Mode mode)
        : values_(std::move(values)), mode_(mode) {
        for (auto& [key, value] : values_) g_variant_ref_sink(value);
        std::promise<bool> ready;
        auto owned = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        ok_ = owned.get();
    }
    ~FakePortal() {
        if (loop_) {
            g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        thread_.join();
        for (auto& [key, value] : values_) g_variant_unref(value);
    }
    bool ok() const { return ok_; }

private:
    void run(std::promise<bool>& ready) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            ready.set_value(false);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(connection, PortalSettings::objectPath,
                                                               node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", PortalSettings::busName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        const bool primary = answer == 1;
        loop_ = g_main_loop_new(context_, FALSE);
        ready.set_value(primary);
        g_main_loop_run(loop_);
        for (GDBusMethodInvocation* held : held_)
            g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.portal.Error.Failed", "closing");
        g_dbus_connection_unregister_object(connection, object);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* portal = static_cast<FakePortal*>(self);
        if (portal->mode_ == Mode::silent) {
            portal->held_.push_back(invocation);
            return;
        }
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        auto it = portal->values_.find({ns, key});
        if (std::string(method) != "Read" || it == portal->values_.end()) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        GVariant* value = it->second;
        GVariant* wrapped = portal->mode_ == Mode::doubleWrapped ? g_variant_new_variant(value) : value;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", wrapped));
    }

    std::map<std::pair<std::string, std::string>, GVariant*> values_;
    Mode mode_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<GDBusMethodInvocation*> held_;
    bool ok_ = false;
};

bool haveBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

const std::pair<std::string, std::string> animations{"org.gnome.desktop.interface", "enable-animations"};
const std::pair<std::string, std::string> scheme{"org.freedesktop.appearance", "color-scheme"};

TEST(PortalSettingsTest, ReadsTheFakePortal) {
    if (!haveBus()) GTEST_SKIP() << "needs a session bus (ctest runs this under dbus-run-session)";
    struct Case {
        const char* name;
        std::map<std::pair<std::string, std::string>, GVariant*> values;
        FakePortal::Mode mode;
        bool reduceMotion;
        ColorSchemePreference scheme;
    };
    const Case cases[] = {
        {"animations off, dark", {{animations, g_variant_new_boolean(FALSE)}, {scheme, g_variant_new_uint32(1)}},
         FakePortal::Mode::doubleWrapped, true, ColorSchemePreference::dark},
        {"animations on, light", {{animations, g_variant_new_boolean(TRUE)}, {scheme, g_variant_new_uint32(2)}},
         FakePortal::Mode::singleWrapped, false, ColorSchemePreference::light},
        {"no preference", {{scheme, g_variant_new_uint32(0)}}, FakePortal::Mode::doubleWrapped, false,
         ColorSchemePreference::none},
        {"unknown scheme and a string for a switch",
         {{animations, g_variant_new_string("false")}, {scheme, g_variant_new_uint32(7)}},
         FakePortal::Mode::doubleWrapped, false, ColorSchemePreference::none},
        {"absent keys", {}, FakePortal::Mode::doubleWrapped, false, ColorSchemePreference::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal(c.values, c.mode);
        ASSERT_TRUE(portal.ok());
        PortalSettings settings;
        EXPECT_EQ(settings.reduceMotion(), c.reduceMotion);
        EXPECT_EQ(settings.colorScheme(), c.scheme);
    }
}

TEST(PortalSettingsTest, APortalThatDoesNotAnswerCountsAsAbsent) {
    if (!haveBus()) GTEST_SKIP() << "needs a session bus";
    FakePortal portal({{animations, g_variant_new_boolean(FALSE)}}, FakePortal::Mode::silent);
    ASSERT_TRUE(portal.ok());
    PortalSettings settings(PortalSettings::sessionBus(std::chrono::milliseconds(50)));
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
}

TEST(PortalSettingsTest, NoPortalOnTheBusAndNoBusAtAll) {
    if (haveBus()) {
        // The name has no owner and is not started for us.
        PortalSettings settings;
        EXPECT_FALSE(settings.reduceMotion());
        EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
    }
    testkit::TempDir runtime;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = address ? address : "";
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    PortalSettings settings;
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
    if (address) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

TEST(PortalSettingsTest, CacheReadsAtMostOncePerTwoSeconds) {
    int reads = 0;
    bool animationsOn = true;
    PortalSettings::Backend backend;
    backend.read = [&](const std::string& ns, const std::string&) -> std::optional<PortalValue> {
        ++reads;
        if (ns == "org.gnome.desktop.interface") return PortalValue(animationsOn);
        return PortalValue(std::uint64_t(1));
    };
    auto clock = std::make_shared<platform::ManualClock>();
    SettingsCache cache(PortalSettings(backend), clock);
    EXPECT_FALSE(cache.reduceMotion());
    EXPECT_EQ(cache.colorScheme(), ColorSchemePreference::dark);
    EXPECT_EQ(reads, 2); // one refresh reads both
    animationsOn = false;
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(cache.reduceMotion());
    EXPECT_EQ(reads, 2);
    clock->advance(platform::Seconds(2));
    EXPECT_TRUE(cache.reduceMotion());
    EXPECT_EQ(reads, 4);

    // A backend without a reader reads as the defaults.
    PortalSettings empty(PortalSettings::Backend{});
    EXPECT_FALSE(empty.reduceMotion());
    EXPECT_EQ(empty.colorScheme(), ColorSchemePreference::none);
}

} // namespace
} // namespace pelorin::desktop
