/*
 * Listens to the application's raw X11 events for releases of the first button on one window, and
 * hands the point to a callback in Qt's logical pixels. Native filters run ahead of Qt's own
 * handling, so a release is seen even if Qt then withholds it from the widget. Core and XInput
 * releases both end in the same deferred callback, and no event is consumed.
 */
#include "window/ui/BlockedClicks.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>

namespace pelorin::window::ui {
namespace {

// The major opcode of the XInput extension on the application's display, or 0.
std::uint8_t xinputOpcode() {
    // The X server assigns the opcode at run time, so it is looked up, once, on the first generic
    // event.
    static const std::uint8_t opcode = [] {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return std::uint8_t{0};
        // Cached by xcb for the connection (Qt has asked already); not to be freed.
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, &xcb_input_id);
        return reply && reply->present ? reply->major_opcode : std::uint8_t{0};
    }();
    return opcode;
}

constexpr std::uint32_t firstButton = 1;

} // namespace

BlockedClicks::BlockedClicks(QWidget* window, std::function<void(QPoint)> clicked)
    : window_(window), clicked_(std::move(clicked)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedClicks::~BlockedClicks() {
    // The application object may already be gone at this point.
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool BlockedClicks::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    // internalWinId() gives 0 for a widget without a native window, where winId() would create
    // one.
    if (!window_ || type != "xcb_generic_event_t" || !window_->internalWinId()) return false;
    const auto own = static_cast<xcb_window_t>(window_->internalWinId());
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client.
    const auto kind = event->response_type & 0x7f;
    if (kind == XCB_BUTTON_RELEASE) {
        const auto* release = static_cast<const xcb_button_release_event_t*>(message);
        if (release->detail == firstButton && release->event == own) released(release->event_x, release->event_y);
    } else if (kind == XCB_GE_GENERIC) {
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        const std::uint8_t opcode = xinputOpcode();
        // Extensions share this event kind, so event_type means a button release only once the
        // opcode matches.
        if (opcode == 0 || generic->extension != opcode || generic->event_type != XCB_INPUT_BUTTON_RELEASE)
            return false;
        const auto* release = static_cast<const xcb_input_button_release_event_t*>(message);
        // The event's point is 16.16 fixed point.
        if (release->detail == firstButton && release->event == own)
            released(release->event_x / 65536.0, release->event_y / 65536.0);
    }
    return false;
}

void BlockedClicks::released(double x, double y) {
    // X reports physical pixels: at ratio 2, x 300 becomes 150.
    const qreal ratio = window_->devicePixelRatioF();
    const QPoint at(qRound(x / ratio), qRound(y / ratio));
    // Once the event is done with; dropped with the window.
    QTimer::singleShot(0, window_.data(), [clicked = clicked_, at] { clicked(at); });
}

} // namespace pelorin::window::ui
