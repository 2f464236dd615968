/*
 * Looks up a display's colour profile by asking the X server twice: once for the atom of the
 * property's name, then for the property's bytes on the root window. The bytes are copied into a
 * shared vector before the reply is freed. Null comes back as soon as a step has nothing usable.
 */
#include "preview/ui/DisplayProfile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace pelorin::preview::ui::DisplayProfile {

namespace {
struct Free {
    void operator()(void* p) const { std::free(p); }
};
// Profiles are a few kilobytes; nothing a display publishes is larger than this.
constexpr std::uint32_t maxProfileBytes = 16u << 20;
} // namespace

DisplayConversion::DisplayProfile of(const QScreen* screen) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return nullptr;
    // A null screen and one missing from the list (-1) both end up at the plain name; the second
    // screen, index 1, reads _ICC_PROFILE_1.
    const int index = screen ? int(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen))) : 0;
    const std::string name = index > 0 ? "_ICC_PROFILE_" + std::to_string(index) : "_ICC_PROFILE";

    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(setup);
    if (!roots.rem) return nullptr;
    // The 1 asks for an existing atom only, so looking for a name no one has published does not
    // create it on the server.
    std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()),
                              nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return nullptr;
    // The length is counted in four-byte units, hence the division by 4.
    std::unique_ptr<xcb_get_property_reply_t, Free> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, roots.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY,
                                                0, maxProfileBytes / 4),
                               nullptr));
    if (!reply || reply->format != 8) return nullptr;
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    auto profile = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + length);
    if (!DisplayConversion::usableDisplayProfile(*profile)) return nullptr;
    return profile;
}

} // namespace pelorin::preview::ui::DisplayProfile
