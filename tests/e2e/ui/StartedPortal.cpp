// A desktop portal that the session bus starts (a .service file names this program), slow to come
// up as a real one at a session's first launch: it claims the portal's name only after
// PELORIN_TEST_PORTAL_DELAY_MS, then serves a file chooser (testkit::FakeFileChooser) that writes
// each call, its method and title, as a line to PELORIN_TEST_PORTAL_LOG and answers it with the
// path in PELORIN_TEST_PORTAL_ANSWER (as cancelled when there is none), or never when
// PELORIN_TEST_PORTAL_SILENT is set (a back end that cannot show its chooser). It ends when its bus does.
#include "testkit/FakeFileChooser.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Whether its bus is still there (a service the bus started outlives the bus otherwise).
bool busAlive() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
    if (!bus) return false;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return true;
}

} // namespace

int main() {
    using namespace std::chrono_literals;
    const auto setting = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const std::string delay = setting("PELORIN_TEST_PORTAL_DELAY_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay.empty() ? 0 : std::stol(delay)));
    pelorin::testkit::FakeFileChooser portal;
    if (!portal.ok()) return 1;
    const std::string answer = setting("PELORIN_TEST_PORTAL_ANSWER");
    const bool silent = !setting("PELORIN_TEST_PORTAL_SILENT").empty();
    for (std::size_t n = 1;; ++n) {
        std::optional<pelorin::testkit::FakeFileChooser::Asked> asked;
        while (!(asked = portal.awaitCall(n, std::chrono::seconds(1))))
            if (!busAlive()) return 0;
        std::ofstream(setting("PELORIN_TEST_PORTAL_LOG"), std::ios::app)
            << asked->method << '\t' << asked->title << '\n';
        if (silent) continue;
        std::vector<std::filesystem::path> chosen;
        if (!answer.empty()) chosen.emplace_back(answer);
        portal.answer(n, chosen);
    }
}
