// The application's widget style: the platform's own, with what it draws too faintly on the
// dark palette made legible.
#pragma once
#include <QProxyStyle>

namespace pelorin::ui {

// On a dark palette an unchecked check box or radio button of the base style (Fusion) is a box
// one shade darker than the window, edged in a line darker still: nearly invisible. Under a dark
// palette this style edges them in a light line; everything else is the base style's.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Makes AppStyle, over the application's current style, the application's style. Call once,
// right after the QApplication is made (main thread).
void installAppStyle();

} // namespace pelorin::ui
