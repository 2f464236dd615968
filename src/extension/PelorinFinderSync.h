// The Files menu extension: the GObject type Files makes from this module, a menu provider that
// shows the "Pelorin" submenu for the selection and hands each choice to Pelorin as a pelorin://
// URL.
//
// It runs inside Files' process: every entry point catches every C++ exception, it starts no
// thread, writes nothing and talks to Pelorin only by opening a URL. All calls arrive on Files'
// main thread. It keeps nothing between requests: each one reads the switch, the shared menu file
// and the selection afresh.
#pragma once
#include <glib-object.h>

G_BEGIN_DECLS

#define PELORIN_TYPE_FINDER_SYNC (pelorin_finder_sync_get_type())
G_DECLARE_FINAL_TYPE(PelorinFinderSync, pelorin_finder_sync, PELORIN, FINDER_SYNC, GObject)

// Registers the type (and its menu-provider interface) on the module Files hands over; called
// again each time Files loads the module anew.
void pelorin_finder_sync_register(GTypeModule* module);

G_END_DECLS
