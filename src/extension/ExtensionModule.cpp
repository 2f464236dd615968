// The three functions Files looks up in each module of its extension folder; the only symbols
// the module exports.
#include "extension/PelorinMenuProvider.h"

#define PELORIN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

PELORIN_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    try {
        pelorin_menu_provider_register(module);
    } catch (...) {}
}

PELORIN_MODULE_EXPORT void nautilus_module_shutdown(void) {}

PELORIN_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    static GType list[1];
    list[0] = pelorin_menu_provider_get_type();
    *types = list;
    *num_types = 1;
}
