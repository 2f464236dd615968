// The small rounded caption pill: a short styled text, optionally led by a 16-point mark.
#pragma once
#include "ui/StyledText.h"

#include <QRect>
#include <QSize>
#include <QWidget>

namespace pelorin::ui {

class MarkView;

// A capsule 22 high with the pill colours bound to its layer. Thread-safety: main thread only.
class PillView : public QWidget {
    Q_OBJECT
public:
    explicit PillView(QWidget* parent = nullptr);

    // Runs without a font get the 11-point application font, runs without a colour the pill
    // text colour; what the text carries stays.
    void setAttributedText(const StyledText& text);
    StyledText attributedText() const;
    bool showsMark() const { return showsMark_; }
    void setShowsMark(bool shows);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    struct Geometry {
        QSize size;
        QRect markFrame; // empty when the mark is hidden
        QRect labelFrame;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    // Text width w = ceil(max(label width, drawn width + 6)); size (w + 18 [+ 20], 22); the mark
    // at (9, 3, 16, 16) and the label at (9 or 29, 3, w, 16).
    static Geometry geometryFor(qreal labelWidth, qreal drawnTextWidth, bool showsMark);
    Geometry geometry() const;

    static constexpr int height = 22;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    MarkView* markView_;
    StyledLabel* label_;
    bool showsMark_ = false;
};

} // namespace pelorin::ui
