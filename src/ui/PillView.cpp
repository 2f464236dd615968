/*
 * Lays out a styled label and an optional mark inside a rounded layer. The size hint and the
 * children's positions both come from geometry(), so they agree. A change of text or mark
 * announces the new size and places the children again.
 */
#include "ui/PillView.h"

#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/MarkView.h"
#include "ui/ViewLayer.h"

#include <cmath>

namespace pelorin::ui {

PillView::PillView(QWidget* parent) : QWidget(parent) {
    markView_ = new MarkView(16, Brand::markGlyph(), this);
    label_ = new StyledLabel(this);
    auto* layer = ViewLayer::ensure(this);
    layer->setCornerRadius(height / 2.0);
    layer->setBorderWidth(1);
    bindLayerColours(this, &AppColors::pillCard(), &AppColors::pillBorder());
    markView_->hide();
    label_->setFont(systemFont(11));
    label_->setDefaultColor(AppColors::pillText());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layoutChildren();
}

void PillView::setAttributedText(const StyledText& text) {
    label_->setStyledText(withDefaults(text, systemFont(11), AppColors::pillText()));
    label_->updateGeometry();
    // The parent's layout is told of the new hint, but the children are placed here too: if the
    // pill keeps its size, no resize event follows.
    updateGeometry();
    layoutChildren();
}

StyledText PillView::attributedText() const { return label_->styledText(); }

void PillView::setShowsMark(bool shows) {
    showsMark_ = shows;
    markView_->setVisible(shows);
    updateGeometry();
    layoutChildren();
}

PillView::Geometry PillView::geometryFor(qreal labelWidth, qreal drawnTextWidth, bool showsMark) {
    // For example, a label of 40 and drawn text of 37.2 give max(40, 43.2), so w = 44 and the pill
    // is 62 wide, or 82 with the mark.
    const int w = static_cast<int>(std::ceil(std::max(labelWidth, drawnTextWidth + 6)));
    Geometry g;
    g.size = QSize(w + 18 + (showsMark ? 20 : 0), height);
    int x = 9;
    if (showsMark) {
        g.markFrame = QRect(9, 3, 16, 16);
        // Left margin 9, mark 16, gap 4; 9 also remain to the right of the label.
        x = 29;
    }
    g.labelFrame = QRect(x, 3, w, 16);
    return g;
}

PillView::Geometry PillView::geometry() const {
    const auto& text = label_->styledText();
    return geometryFor(label_->sizeHint().width(), drawnWidth(text, systemFont(11)), showsMark_);
}

QSize PillView::sizeHint() const { return geometry().size; }

void PillView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void PillView::layoutChildren() {
    const Geometry g = geometry();
    if (showsMark_) markView_->setGeometry(g.markFrame);
    // The label keeps its computed width even when the pill is given more room.
    label_->setGeometry(g.labelFrame);
}

} // namespace pelorin::ui
