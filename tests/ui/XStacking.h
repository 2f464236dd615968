// Where the X server stacks the application's windows, for the suites that run on a real X server
// (they link xcb): a window's place among the root's children, counted from the bottom, for the
// window itself or the frame a window manager put it in.
#pragma once
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace pelorin::ui::test {

// Nothing off X11, or while the window is not there.
inline std::optional<int> stackingIndex(const QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::optional<int> index;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The window's own top level: itself, or the frame it was put in.
        auto topLevel = static_cast<xcb_window_t>(window->window()->winId());
        while (topLevel) {
            auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, topLevel), nullptr);
            const xcb_window_t parent = tree ? tree->parent : 0;
            std::free(tree);
            if (!parent) topLevel = 0;
            else if (parent == root) break;
            else topLevel = parent;
        }
        if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (topLevel && children[i] == topLevel) index = i;
            std::free(tree);
        }
    }
    xcb_disconnect(connection);
    return index;
}

} // namespace pelorin::ui::test
