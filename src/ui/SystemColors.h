// The system's named colours (red, orange, green, …) as light/dark pairs beside AppColors; the
// semantic system colours are palette roles instead (see README.md).
#pragma once
#include "ui/AppColors.h"

#include <vector>

namespace pelorin::ui {

// Each colour is an AppColor named "System." + member, resolved like the palette's own colours
// (resolve(widget), current()). Values follow the desktop design guidelines' standard colours
// for light and dark appearances. A window that needs a named colour missing here adds it to
// this table. Made once on first use; thread-safe one-time initialisation.
struct SystemColors {
    SystemColors() = delete;

    static const AppColor& red();
    static const AppColor& orange();
    static const AppColor& yellow();
    static const AppColor& green();
    static const AppColor& mint();
    static const AppColor& teal();
    static const AppColor& cyan();
    static const AppColor& blue();
    static const AppColor& indigo();
    static const AppColor& purple();
    static const AppColor& pink();
    static const AppColor& brown();
    static const AppColor& gray();

    struct Entry {
        QString name; // the bare member name, e.g. "red"
        const AppColor* color;
    };
    // The table in the order above, "red" first.
    static const std::vector<Entry>& all();
};

} // namespace pelorin::ui
