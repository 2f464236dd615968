#include "window/ui/BlockedKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace pelorin::window::ui {
namespace {

xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// More than anyone types before a sheet comes up; a sheet that never gets the focus keeps no more.
constexpr std::size_t keptAtMost = 64;

} // namespace

static_assert(sizeof(xcb_key_press_event_t) == 32 && sizeof(xcb_key_release_event_t) == 32);

BlockedKeys::BlockedKeys(QWidget* window) : window_(window) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { handOn(); });
}

BlockedKeys::~BlockedKeys() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool BlockedKeys::blocked() const {
    QWindow* own = window_ ? window_->windowHandle() : nullptr;
    QWindow* modal = QGuiApplication::modalWindow();
    if (!own || !modal || modal == own || !modal->isVisible()) return false;
    if (modal->modality() == Qt::ApplicationModal) return true;
    for (QWindow* parent = modal->transientParent(); parent; parent = parent->transientParent())
        if (parent == own) return true;
    return false;
}

bool BlockedKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!window_ || type != "xcb_generic_event_t" || !window_->internalWinId()) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (key->event != static_cast<xcb_window_t>(window_->internalWinId()) || !blocked()) return false;
    // Qt hands a key to the window it counts as focused: once that is the sheet, the sheet gets it.
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != window_->windowHandle()) return false;
    // Qt would drop it: kept, and Qt hears of it once something can take it.
    if (kept_.size() < keptAtMost) {
        std::array<char, 32> copy{};
        std::memcpy(copy.data(), message, copy.size());
        kept_.push_back(copy);
    }
    return true;
}

void BlockedKeys::handOn() {
    if (kept_.empty() || !window_) return;
    xcb_connection_t* x = connection();
    if (!x) {
        kept_.clear();
        return;
    }
    QWindow* own = window_->windowHandle();
    xcb_window_t target = XCB_NONE;
    if (!blocked()) {
        target = static_cast<xcb_window_t>(window_->internalWinId());
    } else if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus != own && focus->isVisible()) {
        target = static_cast<xcb_window_t>(focus->winId()); // the sheet, or what stands over it
    }
    if (target == XCB_NONE) return;
    for (auto& copy : kept_) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(copy.data());
        key->event = target;
        key->child = XCB_NONE;
        // No mask: the event goes to the client that made the window, this one.
        xcb_send_event(x, 0, target, XCB_EVENT_MASK_NO_EVENT, copy.data());
    }
    xcb_flush(x);
    kept_.clear();
}

} // namespace pelorin::window::ui
