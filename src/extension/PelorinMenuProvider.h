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

#define PELORIN_TYPE_MENU_PROVIDER (pelorin_menu_provider_get_type())
G_DECLARE_FINAL_TYPE(PelorinMenuProvider, pelorin_menu_provider, PELORIN, MENU_PROVIDER, GObject)

// Registers the type (and its menu-provider interface) on the module Files hands over; called
// again each time Files loads the module anew.
void pelorin_menu_provider_register(GTypeModule* module);

G_END_DECLS
