/*
 * Broadcasts a finished job's id as a session-bus signal, quietly doing nothing when no bus can be
 * reached.
 */
#include "agent/service/AgentJobService.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

#include <memory>

namespace pelorin::agent {

namespace {
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
} // namespace

void postAgentJobFinished(const std::string& jobID) {
    if (!platform::process::sessionBusAvailable()) return;
    GError* rawError = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!bus) return;
    // The null destination makes it a broadcast, and the call takes over the floating variant, so
    // nothing needs freeing.
    g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/pelorin/app", "com.pelorin.app.Agent", "JobFinished",
                                  g_variant_new("(s)", jobID.c_str()), nullptr);
    // Emitting only queues the message; without this blocking flush, a process that exits right
    // afterwards could lose it.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

} // namespace pelorin::agent
