// Shared by the window suites: the Qt loop draining the main queue, waiting for a condition,
// screenshots checked for what they show and kept for people to look at, and finding the dialog
// a window opened.
#pragma once
#include "platform/Dispatch.h"
#include "testkit/WindowPictures.h"
#include "ui/QtTestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace pelorin::ui::test {

inline void postToQtLoop(platform::Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// The application's main queue runs on the Qt loop, as the program's does.
inline void useQtMainQueue() {
    app();
    static const bool installed = [] {
        platform::markMainThread();
        platform::installMainExecutor(postToQtLoop);
        return true;
    }();
    (void)installed;
}

// While it lives, work handed to the application's main queue waits (a worker's result is held
// back, so the step before it stays on screen for as long as the test looks at it); then that
// work runs, in order.
class HeldMainQueue {
public:
    HeldMainQueue() {
        useQtMainQueue();
        platform::installMainExecutor([state = state_](platform::Task task) {
            std::lock_guard lock(state->mutex);
            if (state->released) postToQtLoop(std::move(task));
            else state->held.push_back(std::move(task));
        });
    }
    ~HeldMainQueue() { release(); }
    HeldMainQueue(const HeldMainQueue&) = delete;
    HeldMainQueue& operator=(const HeldMainQueue&) = delete;

    void release() {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->released) return;
            state_->released = true;
            for (auto& task : state_->held) postToQtLoop(std::move(task));
            state_->held.clear();
        }
        platform::installMainExecutor(postToQtLoop);
    }

private:
    // Shared with the executor, which a worker may still hold a copy of after release().
    struct State {
        std::mutex mutex;
        std::deque<platform::Task> held;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Processes events until `done` holds or `limitMs` passed; answers done(). The default bound is
// one only a hang reaches: on a loaded machine a model's first run alone can take half a minute.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 300000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// Puts back what a case replaced (a command's services) however the case ends: a failed case must
// not hand its stand-ins to the next one.
template <class T> class Restored {
public:
    explicit Restored(T& value) : value_(value), saved_(value) {}
    ~Restored() { value_ = saved_; }
    Restored(const Restored&) = delete;
    Restored& operator=(const Restored&) = delete;

private:
    T& value_;
    const T saved_;
};

inline bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

inline QImage capture(QWidget* window) {
    QPixmap pixmap;
    if (onX11()) pixmap = window->screen()->grabWindow(window->winId());
    else pixmap = window->grab();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the window is on screen as it is now laid out: mapped and exposed, on X11 at its
// size on the server too (a capture asks the server, which resizes asynchronously), and, when
// it is the modal window, active (Qt activates a modal window as it shows it; on X11 the focus
// comes back later, and a shortcut or a focus before it goes nowhere).
inline bool onScreen(QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!window->isVisible() || !handle || !handle->isExposed()) return false;
    if (QGuiApplication::modalWindow() == handle && QApplication::activeWindow() != window->window()) return false;
    // Offscreen, or partly off the screen, where a capture cannot tell.
    if (!onX11() || !window->screen()->geometry().contains(window->frameGeometry())) return true;
    const QSize size = window->size() * window->devicePixelRatioF();
    const QImage shot = capture(window);
    return std::abs(shot.width() - size.width()) <= 1 && std::abs(shot.height() - size.height()) <= 1;
}

// Waits until the window is on screen as it is laid out (onScreen), bounded generously for a
// loaded machine, then paints it; answers whether it came. After a change to a shown window (a
// new size, new content) the same wait lets a capture show the change.
inline bool waitShown(QWidget* window, int limitMs = 30000) {
    settle(); // layout requests first: the size to wait for
    const bool shown = waitFor([window] { return onScreen(window); }, limitMs);
    window->repaint();
    settle();
    return shown;
}

// Waits until the window is the active one: X11 activates asynchronously, and a focus or a
// shortcut before that goes nowhere.
inline bool waitActive(QWidget* window, int limitMs = 30000) {
    return waitFor([window] { return QApplication::activeWindow() == window->window(); }, limitMs);
}

// Kept in PELORIN_SCREENSHOT_DIR when set, named <name>-x11.png or <name>-offscreen.png.
inline void keep(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("PELORIN_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + (onX11() ? QStringLiteral("-x11") : QStringLiteral("-offscreen")) +
               QStringLiteral(".png"));
}

// Whether a screenshot of `window` shows it came up: the picture covers the window (its size in
// device pixels), has a sane size and is painted (testkit::showsAWindow), and each named child
// is visible, with a size of its own, inside the window and in view there.
inline ::testing::AssertionResult shows(QWidget* window, const QImage& shot,
                                        std::initializer_list<const char*> children = {},
                                        const testkit::ExpectedPicture& expected = {}) {
    const QSize size = window->size() * window->devicePixelRatioF();
    if (std::abs(shot.width() - size.width()) > 1 || std::abs(shot.height() - size.height()) > 1)
        return ::testing::AssertionFailure() << "the picture is " << shot.width() << " × " << shot.height()
                                             << ", the window " << size.width() << " × " << size.height();
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width() && colours.size() <= expected.minColours; ++x)
            colours.insert(shot.pixel(x, y));
    auto verdict = testkit::showsAWindow({shot.width(), shot.height(), colours.size()}, expected);
    if (!verdict) return verdict << " (" << window->objectName().toStdString() << ")";
    for (const char* name : children) {
        const auto* child = window->findChild<QWidget*>(QLatin1String(name));
        if (!child || !child->isVisible() || child->width() <= 0 || child->height() <= 0)
            return ::testing::AssertionFailure() << name << " is not shown";
        if (!window->rect().contains(QRect(child->mapTo(window, QPoint(0, 0)), child->size())))
            return ::testing::AssertionFailure() << name << " lies outside the window";
        // Inside the window but scrolled out of view or covered shows nothing of it.
        if (child->visibleRegion().isEmpty()) return ::testing::AssertionFailure() << name << " is out of view";
    }
    return verdict;
}

// Captures the window as it is now, keeps the picture (when PELORIN_SCREENSHOT_DIR is set) and
// checks it (shows).
inline ::testing::AssertionResult keepCaptured(QWidget* window, const QString& name,
                                               std::initializer_list<const char*> children = {}) {
    const QImage shot = capture(window);
    keep(shot, name);
    return shows(window, shot, children) << " (" << name.toStdString() << ")";
}

// The same once the window is on screen.
inline ::testing::AssertionResult keepShown(QWidget* window, const QString& name,
                                            std::initializer_list<const char*> children = {}) {
    if (!waitShown(window)) return ::testing::AssertionFailure() << name.toStdString() << " never came on screen";
    return keepCaptured(window, name, children);
}

// A text a widget drew, and where (in the widget's coordinates, from the text's left end at its
// baseline's ascent to its descent).
struct DrawnText {
    QString text;
    QRectF rect;
};

// The texts `widget` and its children draw when painted, in the order drawn, as the painter was
// asked to draw them: what a cell shows after eliding, not what its model holds.
inline std::vector<DrawnText> drawnTexts(QWidget* widget) {
    class Engine : public QPaintEngine {
    public:
        std::vector<DrawnText> texts;
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawRects(const QRect*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawEllipse(const QRect&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            const QRectF local(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            // The device transform: a child is painted at its place in the widget by an offset
            // the combined transform leaves out.
            texts.push_back({item.text(), painter()->deviceTransform().mapRect(local)});
        }
        Type type() const override { return QPaintEngine::User; }
    };
    class Device : public QPaintDevice {
    public:
        explicit Device(QWidget* widget) : widget_(widget) {}
        Engine engine;
        QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&engine); }

    protected:
        int metric(PaintDeviceMetric m) const override {
            switch (m) {
            case PdmWidth: return widget_->width();
            case PdmHeight: return widget_->height();
            case PdmWidthMM: return widget_->widthMM();
            case PdmHeightMM: return widget_->heightMM();
            case PdmNumColors: return std::numeric_limits<int>::max();
            case PdmDepth: return 32;
            case PdmDpiX:
            case PdmPhysicalDpiX: return widget_->logicalDpiX();
            case PdmDpiY:
            case PdmPhysicalDpiY: return widget_->logicalDpiY();
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
            }
            return 0;
        }

    private:
        QWidget* widget_;
    };
    Device device(widget);
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return std::move(device.engine.texts);
}

// The first visible top-level widget of type T (a dialog a window opened), with that object name
// when one is given, or null.
template <class T = QWidget> T* visibleTopLevel(const QString& objectName = {}) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget);
            found && found->isVisible() && (objectName.isEmpty() || found->objectName() == objectName))
            return found;
    return nullptr;
}

// Whether `control` shows inside `window` without scrolling: visible, inside the window's
// rectangle, and in no scroll area's content (a sheet's buttons must never scroll away).
inline bool inViewUnscrolled(QWidget* window, QWidget* control) {
    if (!window || !control || !control->isVisible()) return false;
    for (QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
        if (w->inherits("QAbstractScrollArea")) return false;
    const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
    return window->rect().contains(rect);
}

// Runs `step` once the event loop is next idle (to answer a modal dialog that exec() runs).
inline void whenIdle(std::function<void()> step) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
}

} // namespace pelorin::ui::test

#include "ui/DialogLifetime.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace pelorin::ui::test {

// Answers the message boxes that come up while it lives (application- or window-modal), in
// order: each is recorded, then the button at the next index of `answers` (0 when none left)
// is clicked. Polls on the Qt loop, so it also answers boxes that a nested exec() runs. A box
// with a busy bar is the program's progress, which it closes itself: left alone (its one button
// is Stop, and whether a poll came before the work ended would be a matter of speed).
class AlertAnswerer {
public:
    struct Seen {
        QString text;
        QString informative;
        QStringList buttons;
        QString defaultButton;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextFormat informativeFormat = Qt::AutoText;
        bool warning = false;
        QWidget* parent = nullptr;
        // Only tells: a photo handed over meanwhile opens behind it.
        bool informational = false;
        // The class names of the other windows and sheets shown when it came up.
        QStringList alsoShown;
    };
    std::vector<Seen> seen;
    std::deque<int> answers;

    AlertAnswerer() {
        app();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    // Records and answers the boxes up now, as the timer does every few milliseconds: a look
    // before checking that no other box came.
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
            if (box->findChild<QProgressBar*>()) continue;
            box->setProperty("answered", true);
            Seen s{box->text(),
                   box->informativeText(),
                   {},
                   {},
                   box->textFormat(),
                   Qt::AutoText,
                   box->icon() == QMessageBox::Warning,
                   box->parentWidget(),
                   pelorin::ui::isInformational(box)};
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
            for (QWidget* other : QApplication::topLevelWidgets())
                if (other != box && other->isVisible()) s.alsoShown << other->metaObject()->className();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                s.informativeFormat = label->textFormat();
            if (box->defaultButton()) s.defaultButton = box->defaultButton()->text();
            seen.push_back(s);
            int index = 0;
            if (!answers.empty()) {
                index = answers.front();
                answers.pop_front();
            }
            QAbstractButton* chosen = box->buttons().value(index);
            if (chosen)
                QMetaObject::invokeMethod(
                    chosen, [chosen] { chosen->click(); }, Qt::QueuedConnection);
        }
    }

private:
    QTimer timer_;
};

} // namespace pelorin::ui::test

namespace pelorin::ui::test {
// The format of a message box's informative label (Qt guesses rich text there unless told).
inline Qt::TextFormat informativeFormat(const QMessageBox* box) {
    const auto* label = box->findChild<const QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label ? label->textFormat() : Qt::AutoText;
}
} // namespace pelorin::ui::test
