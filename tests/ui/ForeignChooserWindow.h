// A window of another X client, as the desktop portal's back end makes its chooser: a transient of
// the window Pelorin named, which takes the window manager's close request.
#pragma once
#include <QtGui/qwindowdefs.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pelorin::ui::test {

// Speaks to the X server over a connection of its own, so the window manager sees a separate
// client and not one of the program's windows. The constructor creates the window and sets its
// properties but leaves it hidden until map(). Events wait on the connection until askedToClose()
// reads them.
class ForeignChooserWindow {
public:
    ForeignChooserWindow(WId owner, const char* title = "Export Full Resolution")
        : connection_(xcb_connect(nullptr, nullptr)) {
        // xcb_connect returns an object even when it fails, and that object must still be
        // released, so the destructor disconnects in either case. window_ then stays 0.
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 40, 40, 420, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        // A format 32 property is read as 32-bit items, while WId is wider on 64-bit systems,
        // hence the narrowed copy.
        const auto transientFor = xcb_window_t(owner);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                            1, &transientFor);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::strlen(title), title);
        // Listing WM_DELETE_WINDOW in WM_PROTOCOLS makes a window manager send a message on close
        // instead of cutting the client off.
        protocols_ = atom("WM_PROTOCOLS");
        deleteWindow_ = atom("WM_DELETE_WINDOW");
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32, 1,
                            &deleteWindow_);
        xcb_flush(connection_);
    }
    ~ForeignChooserWindow() { xcb_disconnect(connection_); }

    void map() {
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    void unmap() {
        xcb_unmap_window(connection_, window_);
        xcb_flush(connection_);
    }
    // Whether a client asked it to close (a WM_DELETE_WINDOW message came), looking now.
    bool askedToClose() {
        // Empties the queue without blocking. The answer stays true once a request has been seen,
        // even on later calls that find no events.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks an event sent by another client, as close requests are: 161 masked
            // with 0x7f gives 33, XCB_CLIENT_MESSAGE.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == protocols_ && message->data.data32[0] == deleteWindow_) asked_ = true;
            }
            std::free(event);
        }
        return asked_;
    }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply
        // costs a round trip, and a null reply gives XCB_ATOM_NONE.
        auto* reply = xcb_intern_atom_reply(connection_,
                                            xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name),
                                            nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, deleteWindow_ = XCB_ATOM_NONE;
    bool asked_ = false;
};

} // namespace pelorin::ui::test
