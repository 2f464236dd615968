/*
 * Paints a rounded fill and border under a widget by filtering its paint events, and keeps those
 * colours in step with the palette. bindLayerColours makes the layer first, then stores the
 * palette colours in a LayerBinding; its refresh resolves them for the widget and hands them to
 * the layer, whose setters schedule a repaint. Both helpers are direct children of the widget,
 * found again by type, so no separate registry is needed.
 */
#include "ui/ViewLayer.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace pelorin::ui {

ViewLayer::ViewLayer(QWidget* widget) : QObject(widget), widget_(widget) {
    setObjectName(QStringLiteral("pelorin.layer"));
    widget->installEventFilter(this);
}

// Needs a real widget, since the constructor installs a filter on it; of() accepts null.
ViewLayer* ViewLayer::ensure(QWidget* widget) {
    if (auto* existing = of(widget)) return existing;
    return new ViewLayer(widget);
}

ViewLayer* ViewLayer::of(const QWidget* widget) {
    // Direct children only: a recursive search could return the layer of a nested widget.
    return widget ? widget->findChild<ViewLayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ViewLayer::setBackgroundColor(std::optional<QColor> color) {
    background_ = std::move(color);
    widget_->update();
}

void ViewLayer::setBorderColor(std::optional<QColor> color) {
    border_ = std::move(color);
    widget_->update();
}

void ViewLayer::setBorderWidth(qreal width) {
    borderWidth_ = width;
    widget_->update();
}

void ViewLayer::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    widget_->update();
}

bool ViewLayer::eventFilter(QObject* watched, QEvent* event) {
    // The paint event reaches this filter before the widget paints, so the layer lies beneath.
    if (watched == widget_ && event->type() == QEvent::Paint && (background_ || (border_ && borderWidth_ > 0))) {
        // This painter ends with the block, before the widget opens its own: a device takes one
        // active painter at a time.
        QPainter painter(widget_);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = widget_->rect();
        // Caps the radius at half the shorter side: 50 on a 100 x 20 widget becomes 10, which
        // gives round ends.
        const qreal radius = std::min({cornerRadius_, bounds.width() / 2, bounds.height() / 2});
        if (background_) {
            QPainterPath path;
            path.addRoundedRect(bounds, radius, radius);
            painter.fillPath(path, *background_);
        }
        if (border_ && borderWidth_ > 0) {
            // The border lies inside the bounds, as a layer's does.
            const qreal inset = borderWidth_ / 2;
            const QRectF r = bounds.adjusted(inset, inset, -inset, -inset);
            // A pen is centred on its path, so both path and radius move in by half its width:
            // width 2 and radius 10 give inset 1 and inner radius 9, and the stroke's outer edge
            // meets the fill's. A border wider than twice the radius would go negative, hence the
            // floor at 0.
            const qreal inner = std::max<qreal>(0, radius - inset);
            painter.setPen(QPen(*border_, borderWidth_));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(r, inner, inner);
        }
    }
    return false;
}

namespace {

// Q_OBJECT gives the class its own meta-object, which findChild needs to tell a binding from the
// widget's other children; the moc include at the end belongs to it.
class LayerBinding : public QObject {
    Q_OBJECT
public:
    explicit LayerBinding(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QStringLiteral("pelorin.layerBinding"));
        widget->installEventFilter(this);
    }

    std::optional<AppColor> background;
    std::optional<AppColor> border;

    // A bound colour overwrites one set directly on the layer. A bound border still shows only
    // once the layer has a border width above 0.
    void refresh() {
        auto* layer = ViewLayer::of(widget_);
        if (!layer) return;
        if (background) layer->setBackgroundColor(background->resolve(widget_));
        if (border) layer->setBorderColor(border->resolve(widget_));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::StyleChange:
            case QEvent::ThemeChange: refresh(); break;
            default: break;
            }
        }
        return false;
    }

private:
    QWidget* widget_;
};

LayerBinding* bindingOf(const QWidget* widget) {
    return widget ? widget->findChild<LayerBinding*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void bindLayerColours(QWidget* widget, const AppColor* background, const AppColor* border) {
    if (!widget) return;
    ViewLayer::ensure(widget);
    auto* binding = bindingOf(widget);
    if (!binding) binding = new LayerBinding(widget);
    // A null colour also ends an earlier binding of it: refresh then skips it, so the layer keeps
    // the last resolved colour but no longer follows the palette.
    binding->background = background ? std::optional<AppColor>(*background) : std::nullopt;
    binding->border = border ? std::optional<AppColor>(*border) : std::nullopt;
    binding->refresh();
}

void refreshLayerColours(QWidget* widget) {
    if (auto* binding = bindingOf(widget)) binding->refresh();
}

int layerBindingCount(const QWidget* widget) {
    return widget ? static_cast<int>(widget->findChildren<LayerBinding*>(QString(), Qt::FindDirectChildrenOnly).size())
                  : 0;
}

} // namespace pelorin::ui

#include "ViewLayer.moc"
