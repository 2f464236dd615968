#include "ui/SheetHelpers.h"

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QEvent>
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

// Keeps a scrolled stack at its own fitting height as its content changes.
class FitToContent : public QObject {
public:
    explicit FitToContent(QWidget* stack) : QObject(stack) { stack->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) static_cast<QWidget*>(watched)->adjustSize();
        return false;
    }
};

} // namespace

void pin(QWidget* stack, QWidget* window) {
    // Pinned edge to edge, the stack is at least as wide as the window was made.
    stack->setMinimumWidth(std::max(stack->minimumWidth(), window->width()));
    contentLayout(window)->addWidget(stack);
}

QScrollArea* pinScrolling(QWidget* stack, QWidget* window, QWidget* parent, double preferredHeight, double width) {
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // No background of its own: the window shows through.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    const double available = parent ? parent->frameGeometry().height() : preferredHeight;
    const double height = SheetLayout::contentHeight(preferredHeight, available);
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));

    stack->setFixedWidth(w);
    stack->adjustSize();
    new FitToContent(stack);
    scroll->setWidget(stack);
    scroll->setFixedSize(w, h);
    contentLayout(window)->addWidget(scroll);
    return scroll;
}

} // namespace pelorin::ui
