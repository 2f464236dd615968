// Owners for the GLib objects the desktop calls hand back: each frees its object the GLib way.
#pragma once
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace pelorin::desktop::glib {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct CharFree {
    void operator()(char* p) const { g_free(p); }
};

using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Text = std::unique_ptr<char, CharFree>;

} // namespace pelorin::desktop::glib
