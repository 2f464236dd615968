// A widget that shows the drawn brand mark at its own size, crisp at any pixel ratio.
#pragma once
#include "ui/Brand.h"

#include <QWidget>

namespace pelorin::ui {

// The mark is drawn for `markSize` and scaled to the widget's rectangle, as the mark's icon is.
class MarkView : public QWidget {
    Q_OBJECT
public:
    explicit MarkView(qreal markSize, Brand::MarkGlyph glyph = Brand::markGlyph(), QWidget* parent = nullptr);
    qreal markSize() const { return markSize_; }
    Brand::MarkGlyph glyph() const { return glyph_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal markSize_;
    Brand::MarkGlyph glyph_;
};

} // namespace pelorin::ui
