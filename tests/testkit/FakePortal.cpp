/*
 * Serves a table of GVariants as portal settings over D-Bus. The constructor fills State before it
 * creates the bus service, whose callbacks hold a reference to that State; a call then reaches
 * State::onCall, which answers from the table, answers with an error or parks the invocation. The
 * destructor takes the two down in the opposite order.
 */
#include "testkit/FakePortal.h"

#include "testkit/FakeBusService.h"

#include <gio/gio.h>

#include <vector>

namespace pelorin::testkit {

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

} // namespace

const FakePortal::Key FakePortal::animations{"org.gnome.desktop.interface", "enable-animations"};
const FakePortal::Key FakePortal::colorScheme{"org.freedesktop.appearance", "color-scheme"};

struct FakePortal::State {
    std::map<Key, GVariant*> values;
    Mode mode;
    std::vector<GDBusMethodInvocation*> held;
    std::unique_ptr<FakeBusService> service;

    void onCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (mode == Mode::silent) {
            held.push_back(invocation);
            return;
        }
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // The & forms borrow both strings from parameters, so nothing is freed here.
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        auto it = values.find({ns, key});
        if (method != "Read" || it == values.end()) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        GVariant* value = it->second;
        // The reply's "(v)" boxes the value once by itself; doubleWrapped adds a second box. A
        // false goes out as <<false>> in that mode, otherwise as <false>.
        GVariant* wrapped = mode == Mode::doubleWrapped ? g_variant_new_variant(value) : value;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", wrapped));
    }
};

FakePortal::FakePortal(std::map<Key, GVariant*> values, Mode mode) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.values = std::move(values);
    s.mode = mode;
    // Sinking a floating value makes the table its owner, so one entry can answer Read repeatedly.
    for (auto& [key, value] : s.values) g_variant_ref_sink(value);
    s.service = std::make_unique<FakeBusService>(FakeBusService::Options{
        .busName = "org.freedesktop.portal.Desktop",
        .objectPath = "/org/freedesktop/portal/desktop",
        .introspection = introspection,
        .onCall = [&s](const std::string& method, GVariant* parameters,
                       GDBusMethodInvocation* invocation) { s.onCall(method, parameters, invocation); },
        .onStop =
            [&s] {
                // Replying uses up the invocation.
                for (GDBusMethodInvocation* held : s.held)
                    g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.portal.Error.Failed", "closing");
            }});
}

FakePortal::~FakePortal() {
    // The service goes first, because its callbacks read the values released below.
    state_->service.reset();
    for (auto& [key, value] : state_->values) g_variant_unref(value);
}

bool FakePortal::ok() const { return state_->service->ok(); }

} // namespace pelorin::testkit
