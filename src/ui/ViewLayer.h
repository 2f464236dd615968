// A painted backing layer for any widget (background, border, corner radius), and the colour
// binding that keeps a layer's colours in step with the widget's appearance.
#pragma once
#include "ui/AppColors.h"

#include <QColor>
#include <QObject>

#include <optional>

class QWidget;

namespace pelorin::ui {

// Painted beneath the widget's own painting, like a view's backing layer. At most one per widget;
// it is a child of the widget and lives exactly as long. Thread-safety: main thread only.
class ViewLayer : public QObject {
    Q_OBJECT
public:
    // The widget's layer, made on first call.
    static ViewLayer* ensure(QWidget* widget);
    // The widget's layer, or null when the widget is not layer-backed.
    static ViewLayer* of(const QWidget* widget);

    const std::optional<QColor>& backgroundColor() const { return background_; }
    const std::optional<QColor>& borderColor() const { return border_; }
    qreal borderWidth() const { return borderWidth_; }
    qreal cornerRadius() const { return cornerRadius_; }
    void setBackgroundColor(std::optional<QColor> color);
    void setBorderColor(std::optional<QColor> color);
    void setBorderWidth(qreal width);
    void setCornerRadius(qreal radius);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewLayer(QWidget* widget);
    QWidget* widget_;
    std::optional<QColor> background_;
    std::optional<QColor> border_;
    qreal borderWidth_ = 0;
    qreal cornerRadius_ = 0;
};

// Makes the widget layer-backed and keeps the layer's background and border at the given palette
// colours under the widget's appearance, also when the palette or scheme changes later. A second
// call reuses the widget's one binding and its colours win; a null colour leaves that layer
// colour as it is.
void bindLayerColours(QWidget* widget, const AppColor* background, const AppColor* border);
// Re-applies the bound colours now; a widget without a binding is left unchanged.
void refreshLayerColours(QWidget* widget);
// How many bindings the widget carries (zero or one).
int layerBindingCount(const QWidget* widget);

} // namespace pelorin::ui
