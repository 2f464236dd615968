#include "ui/SheetHelpers.h"

#include "ui/WheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelorin::ui {

double SheetLayout::contentHeight(double preferred, double available) {
    return std::min(std::max(available - verticalMargin, minimumScrollingHeight), preferred);
}

QDialog* sheetWindow(int width, QWidget* parent) {
    auto* window = new QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // A sheet blocks only its own parent window; without a parent it is a small free window.
    window->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    window->setSizeGripEnabled(false);
    // The height is a placeholder until content is pinned.
    window->resize(width, 10);
    return window;
}

namespace {

QVBoxLayout* contentLayout(QWidget* window) {
    if (auto* existing = qobject_cast<QVBoxLayout*>(window->layout())) return existing;
    // A window with another kind of layout gets its content in a fresh one; the old one goes.
    delete window->layout();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window follows its content's size, as pinned edges would make it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}

// Keeps a scrolled stack at its own fitting height as its content changes; with a limit, the
// scroll area follows the stack's height up to that limit (the sheet grows until it must scroll).
class FitToContent : public QObject {
public:
    FitToContent(QWidget* stack, QScrollArea* scroll, int limit) : QObject(stack), scroll_(scroll), limit_(limit) {
        stack->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            auto* stack = static_cast<QWidget*>(watched);
            stack->adjustSize();
            if (limit_ > 0 && scroll_) scroll_->setFixedHeight(std::min(stack->height(), limit_));
        }
        return false;
    }

private:
    QPointer<QScrollArea> scroll_;
    int limit_;
};

QScrollArea* scrollArea() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("sheetScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // No background of its own: the window shows through.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The wheel over the buttons under it scrolls it too.
    scrollsItsWindow(scroll);
    return scroll;
}

// The footer under the scroll area, with the stack's side and bottom margins, so the buttons sit
// where they would have sat at the end of the stack; the stack gives up its bottom margin for it.
QWidget* footerHost(QWidget* footer, QWidget* stack, int width) {
    QMargins margins;
    int spacing = 0;
    if (QLayout* layout = stack->layout()) {
        margins = layout->contentsMargins();
        spacing = std::max(layout->spacing(), 0);
        layout->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);
    }
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("sheetFooter"));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(margins.left(), spacing, margins.right(), margins.bottom());
    layout->setSpacing(spacing);
    layout->addWidget(footer);
    host->setFixedWidth(width);
    host->adjustSize();
    return host;
}

// The height a window's content may take: its parent window's frame, else the screen's.
double availableHeight(QWidget* window, QWidget* parent) {
    if (parent) return parent->window()->frameGeometry().height();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : 0;
}

} // namespace

void pin(QWidget* stack, QWidget* window, QWidget* footer) {
    // Pinned edge to edge, the stack is at least as wide as the window was made.
    stack->setMinimumWidth(std::max(stack->minimumWidth(), window->width()));
    if (!footer) {
        contentLayout(window)->addWidget(stack);
        return;
    }
    const int width = std::max(stack->minimumWidth(), stack->sizeHint().width());
    QWidget* host = footerHost(footer, stack, width);
    stack->setFixedWidth(width);
    stack->adjustSize();
    // The most the sheet may take; below that it has its content's own height.
    const double available = availableHeight(window, window->parentWidget());
    const double most = SheetLayout::contentHeight(std::max(available, SheetLayout::minimumScrollingHeight), available);
    const int limit = std::max(1, static_cast<int>(std::lround(most)) - host->height());

    QScrollArea* scroll = scrollArea();
    scroll->setWidget(stack);
    scroll->setFixedSize(width, std::min(stack->height(), limit));
    new FitToContent(stack, scroll, limit);
    contentLayout(window)->addWidget(scroll);
    contentLayout(window)->addWidget(host);
}

QScrollArea* pinScrolling(QWidget* stack, QWidget* window, QWidget* parent, double preferredHeight, double width,
                          QWidget* footer) {
    QScrollArea* scroll = scrollArea();
    const double available = parent ? parent->frameGeometry().height() : preferredHeight;
    const double height = SheetLayout::contentHeight(preferredHeight, available);
    const int w = static_cast<int>(std::lround(width));
    QWidget* host = footer ? footerHost(footer, stack, w) : nullptr;
    const int h = std::max(1, static_cast<int>(std::lround(height)) - (host ? host->height() : 0));

    stack->setFixedWidth(w);
    stack->adjustSize();
    new FitToContent(stack, scroll, 0);
    scroll->setWidget(stack);
    scroll->setFixedSize(w, h);
    contentLayout(window)->addWidget(scroll);
    if (host) contentLayout(window)->addWidget(host);
    return scroll;
}

void revealInSheet(QWidget* shown, QWidget* focus) {
    if (!shown) return;
    // Where the layouts put `shown` once they have taken in what just changed (a size brought
    // forward shows another method's controls above it).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* above = shown->parentWidget(); above; above = above->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(above); scroll && scroll->widget())
            scroll->ensureWidgetVisible(shown, 0, 12);
    if (focus && focus->isVisibleTo(focus->window()) && focus->isEnabled()) focus->setFocus(Qt::OtherFocusReason);
}

void showWholeInSheet(QWidget* group) {
    if (!group) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollArea* scroll = nullptr;
    for (QWidget* above = group->parentWidget(); above && !scroll; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above); area && area->widget()) scroll = area;
    if (!scroll || !group->isVisibleTo(scroll)) return;
    const QRect view = scroll->viewport()->rect();
    const QRect at(group->mapTo(scroll->viewport(), QPoint(0, 0)), group->size());
    if (view.contains(at) || !view.intersects(at)) return;
    revealInSheet(group);
}

} // namespace pelorin::ui
