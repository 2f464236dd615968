// The product's identity: name, addresses, brand colours, and the drawn mark, wordmark and knob.
#pragma once
#include "ui/AppColors.h"
#include "ui/StyledText.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

class QPainter;

namespace pelorin::ui {

// Everything is made once, on first use (thread-safe), and kept for the process. The mark is
// always drawn in code at the size asked for, never loaded from an image file: below 40 the
// simplified 16-unit design, from 40 up the 1024-unit design.
struct Brand {
    Brand() = delete;

    enum class MarkGlyph { photo, movie };

    static QString productName();
    static QUrl websiteURL();
    // The web address as people write it (the domain alone).
    static QString websiteTitle();
    static QUrl supportURL();
    static QString buildKind();

    // Fixed sRGB colours; they do not change with the appearance.
    static QColor ink();       // #19120F
    static QColor cream();     // #FFF6EC
    static QColor rust();      // #B4350A
    static QColor tangerine(); // #FF6B2C
    static QColor marigold();  // #F5A524

    // movie when the running application id begins with the second edition's id, else photo.
    static MarkGlyph markGlyph();
    static MarkGlyph markGlyphFor(const std::optional<QString>& applicationId);

    // A square icon of `size` × `size` that draws the mark for `size` whatever size it is shown
    // at: the design and its scale come from `size`, and the drawing is scaled to the target.
    static QIcon mark(qreal size, MarkGlyph glyph = markGlyph());
    // The mark rendered to an image of `size` logical pixels at the given pixel ratio.
    static QImage markImage(qreal size, qreal devicePixelRatio = 1, MarkGlyph glyph = markGlyph());
    // Draws the mark for `size` with its top-left corner at the painter's origin.
    static void drawMark(QPainter& painter, qreal size, MarkGlyph glyph = markGlyph());

    // "Pelorin" in two runs: all but the last two letters in `color`, the last two in
    // AppColors::wordmarkTail; both in the application font at `size` (13-point scale).
    static StyledText wordmark(qreal size, QFont::Weight weight = QFont::DemiBold,
                               const AppColor& color = AppColors::wordmarkInk());

    // The compare divider's knob, in the caller's coordinates.
    static void drawHandle(QPainter& painter, const QRectF& rect);

    // "#RRGGBB" → opaque sRGB; the first character is dropped unseen, an unparsable rest is black.
    static QColor hex(const QString& text);
};

} // namespace pelorin::ui
