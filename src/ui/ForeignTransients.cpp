/*
 * Asks the X server, over Qt's own connection, which windows of other programs are transient for a
 * given window, and asks a single window to close. The search walks down from the screen roots
 * level by level and sends a level's requests before reading their replies, so a level waits for a
 * few round trips instead of one per window. Windows can vanish between request and reply, so a
 * missing reply is passed over. Without an X11 connection both entry points return at once.
 */
#include "ui/ForeignTransients.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace pelorin::ui {

namespace {

// xcb hands out replies allocated with malloc, so they must go back through free, not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

// Null before the application object exists and on a platform other than X11. The connection stays
// Qt's: use it, never disconnect it.
xcb_connection_t* x11Connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
                              nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t* connection, const std::vector<xcb_window_t>& parents) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(parents.size());
    for (xcb_window_t parent : parents) cookies.push_back(xcb_query_tree(connection, parent));
    std::vector<xcb_window_t> children;
    // Replies are read in the order of the requests; waiting inside the first loop would cost a
    // round trip per parent.
    for (auto cookie : cookies) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, cookie, nullptr));
        if (!tree) continue; // gone meanwhile
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

// Of `windows`, those on screen: mapped with every ancestor (a frame's client included).
std::vector<xcb_window_t> viewable(xcb_connection_t* connection, const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows) cookies.push_back(xcb_get_window_attributes(connection, window));
    std::vector<xcb_window_t> shown;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, cookies[i], nullptr));
        // Override-redirect windows (menus, tooltips) bypass the window manager. Dropping one here
        // also keeps the walk out of its children.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
            shown.push_back(windows[i]);
    }
    return shown;
}

} // namespace

std::optional<std::vector<WId>> foreignTransientsOnScreen(WId owner) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !owner) return std::nullopt;
    std::set<WId> ours;
    // winId() on a window without a platform window would create one, so the handle is checked
    // first.
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle()) ours.insert(window->winId());

    std::vector<xcb_window_t> roots;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens))
        roots.push_back(screens.data->root);
    // Without a window manager the clients are the root's children; a window manager puts each in
    // a frame (a level or two down).
    std::vector<xcb_window_t> level = viewable(connection, childrenOf(connection, roots));
    std::vector<WId> found;
    // Depth 0 is the root's children. With root > frame > wrapper > client, the client is met at
    // depth 2, the last one looked at.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(level.size());
        // The length 1 counts four-byte units: one window id.
        for (xcb_window_t window : level)
            cookies.push_back(
                xcb_get_property(connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
        std::vector<xcb_window_t> frames;
        for (std::size_t i = 0; i < level.size(); ++i) {
            Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(connection, cookies[i], nullptr));
            // A window carrying the property is a client, so its children are not searched,
            // whoever it is transient for. One without it may be a frame and is opened at the next
            // level, unless it is ours.
            if (property && property->type == XCB_ATOM_WINDOW && property->format == 32 &&
                xcb_get_property_value_length(property.get()) >= 4) {
                const auto parent = *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
                if (parent == owner && !ours.count(level[i])) found.push_back(level[i]);
            } else if (!ours.count(level[i])) {
                frames.push_back(level[i]);
            }
        }
        level = depth < 2 ? viewable(connection, childrenOf(connection, frames)) : std::vector<xcb_window_t>{};
    }
    // A window reparented during the walk can be met at two depths; sorting brings the duplicates
    // together for unique to drop.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void askToClose(WId window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window) return;
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) return;
    // Only a window that takes the request: it answers as to its close box.
    Reply<xcb_get_property_reply_t> taken(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window), protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    // A property that is not set comes back with format 0, so such a window is left alone.
    if (!taken || taken->format != 32) return;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(taken.get()));
    // The value length is in bytes, four to an atom: 8 bytes are 2 atoms.
    const int count = xcb_get_property_value_length(taken.get()) / 4;
    if (std::find(atoms, atoms + count, deleteWindow) == atoms + count) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // No reply is awaited here, so without the flush the event could sit in the output buffer.
    xcb_flush(connection);
}

} // namespace pelorin::ui
