/*
 * Turns the product constants into Qt strings and URLs, and paints the mark, the wordmark and the
 * divider knob. The icon engine and markImage both end in drawMark, which picks a design by size
 * and passes on a factor k that converts design units to painter units. Either design paints back
 * to front: handle, ink body, clipped colour cells, then the glyph. The helpers rely on drawMark
 * having turned antialiasing on and the pen off. The running application's glyph is settled once,
 * on first use, so the application id has to be in place before then.
 */
#include "ui/Brand.h"

#include "platform/Product.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <vector>

namespace pelorin::ui {
namespace product = platform::product;

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Strict unsigned 32-bit parse of hexadecimal digits with an optional sign.
std::optional<quint32> parseHex32(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Rejects an empty text and a lone sign, which would otherwise pass as zero.
    if (i >= text.size()) return std::nullopt;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<quint64>(digit);
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and the 64-bit arithmetic cannot wrap, however long the text is. Leading zeros are
        // harmless.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // "-0" is accepted as 0, while "-1" is refused rather than wrapped round.
    if (negative && value != 0) return std::nullopt;
    return static_cast<quint32>(value);
}

// Seven steps because drawLarge indexes by row plus column on a 4 × 4 grid, which runs from 0 to
// 6. Cells on the same rising diagonal therefore share a colour.
const std::array<QColor, 7>& mosaic() {
    static const std::array<QColor, 7> colours = {
        Brand::hex("#FF6B2C"), Brand::hex("#FD752B"), Brand::hex("#FC7E29"), Brand::hex("#FA8828"),
        Brand::hex("#F89227"), Brand::hex("#F79B25"), Brand::hex("#F5A524"),
    };
    return colours;
}

// Points are in design units and k scales them. The outline closes itself, so the first point need
// not be repeated at the end.
void fillPolygon(QPainter& p, std::initializer_list<QPointF> points, qreal k, const QColor& color) {
    if (points.size() == 0) return;
    QPainterPath path;
    auto it = points.begin();
    path.moveTo(it->x() * k, it->y() * k);
    for (++it; it != points.end(); ++it) path.lineTo(it->x() * k, it->y() * k);
    path.closeSubpath();
    p.fillPath(path, color);
}

QRectF scaled(qreal x, qreal y, qreal w, qreal h, qreal k) { return QRectF(x * k, y * k, w * k, h * k); }

void fillRounded(QPainter& p, const QRectF& r, qreal radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, color);
}

// Leaves the painter with no pen, the state drawMark set up, rather than restoring whatever pen
// was there before.
void strokeHandle(QPainter& p, QPointF from, QPointF to, qreal width) {
    QPen pen(Brand::ink(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(from, to);
    p.setPen(Qt::NoPen);
}

// Under the odd-even rule the area inside both rectangles counts as outside, so only the band
// between them is inked and the mosaic stays visible within.
void frameRing(QPainter& p, const QRectF& outer, const QRectF& inner) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(outer);
    path.addRect(inner);
    p.fillPath(path, Brand::ink());
}

// The 16-unit design; at size 32, k is 2 and the lens from 3 to 10.5 lands on 6 to 21. The handle
// goes first so that the body covers its inner end.
void drawSmall(QPainter& p, qreal k, Brand::MarkGlyph glyph) {
    strokeHandle(p, QPointF(10.8 * k, 10.8 * k), QPointF(13.5 * k, 13.5 * k), 1.75 * k);
    fillRounded(p, scaled(1.5, 1.5, 10.5, 10.5, k), 3 * k, Brand::ink());

    p.save();
    QPainterPath lens;
    lens.addRoundedRect(scaled(3, 3, 7.5, 7.5, k), 1.5 * k, 1.5 * k);
    // Intersecting keeps a clip the caller may have set. The lens also trims the last cells, which
    // reach 3 + 3.75 + 3.8 = 10.55, past its edge at 10.5.
    p.setClipPath(lens, Qt::IntersectClip);
    // Cells are filled without anti-aliasing: two half-covered edges on top of each other would
    // let the ink beneath show through as a seam.
    p.setRenderHint(QPainter::Antialiasing, false);
    static const std::array<const char*, 4> cells = {"#FF6B2C", "#FC7E29", "#F99626", "#F5A524"};
    for (int i = 0; i < 4; ++i) {
        const int column = i % 2, row = i / 2;
        // 3.8 wide on a 3.75 pitch so no seam shows between cells.
        p.fillRect(scaled(3 + 3.75 * column, 3 + 3.75 * row, 3.8, 3.8, k), Brand::hex(cells[i]));
    }
    // Drops the lens clip and brings antialiasing back. The movie glyph needs the first, since its
    // cream marks lie in the ink border outside the lens.
    p.restore();

    if (glyph == Brand::MarkGlyph::photo) {
        frameRing(p, scaled(4, 4, 5.5, 5.5, k), scaled(4.5, 4.5, 4.5, 4.5, k));
        p.fillRect(scaled(5, 5, 1, 1, k), Brand::ink());
        // A stepped skyline whose base and sides meet the inner edge of the frame, at 4.5 and 9.
        fillPolygon(p,
                    {{4.5, 8.5},
                     {5.5, 8.5},
                     {5.5, 8},
                     {6, 8},
                     {6, 7.5},
                     {6.5, 7.5},
                     {6.5, 7},
                     {7, 7},
                     {7, 6.5},
                     {7.5, 6.5},
                     {7.5, 7},
                     {8, 7},
                     {8, 7.5},
                     {8.5, 7.5},
                     {8.5, 8},
                     {9, 8},
                     {9, 9},
                     {4.5, 9}},
                    k, Brand::ink());
    } else {
        // A stepped triangle pointing right, symmetric about y = 6.75, the middle of the lens.
        fillPolygon(p,
                    {{5, 4.75},
                     {6.25, 4.75},
                     {6.25, 5.375},
                     {7.5, 5.375},
                     {7.5, 6},
                     {8.75, 6},
                     {8.75, 7.5},
                     {7.5, 7.5},
                     {7.5, 8.125},
                     {6.25, 8.125},
                     {6.25, 8.75},
                     {5, 8.75}},
                    k, Brand::ink());
        // Three marks on each side, centred in the 1.5-unit ink border: the left one spans 1.5 to
        // 3, and 1.875 plus half of 0.75 is its middle, 2.25.
        for (qreal x : {1.875, 10.875})
            for (qreal y : {4.25, 6.25, 8.25}) p.fillRect(scaled(x, y, 0.75, 1, k), Brand::cream());
    }
}

// The 1024-unit design, painted in the same order as drawSmall; changes to one design's
// proportions do not carry over to the other.
void drawLarge(QPainter& p, qreal k, Brand::MarkGlyph glyph) {
    strokeHandle(p, QPointF(688 * k, 688 * k), QPointF(848 * k, 848 * k), 88 * k);
    fillRounded(p, scaled(128, 128, 616, 616, k), 176 * k, Brand::ink());

    p.save();
    QPainterPath lens;
    lens.addRoundedRect(scaled(200, 200, 472, 472, k), 104 * k, 104 * k);
    p.setClipPath(lens, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The pitch of 118 fills the 472-unit lens exactly four times; the extra 0.5 overlaps
    // neighbours to hide seams, and the clip cuts it off at the outer edge.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) p.fillRect(scaled(200 + 118 * c, 200 + 118 * r, 118.5, 118.5, k), mosaic()[r + c]);
    p.restore();

    if (glyph == Brand::MarkGlyph::photo) {
        frameRing(p, scaled(268, 292, 336, 288, k), scaled(292, 316, 288, 240, k));
        p.fillRect(scaled(316, 340, 48, 48, k), Brand::ink());
        // Unlike in the small design, the skyline keeps a gap of 24 units from the frame's inner
        // edge, equal to the frame's own thickness.
        fillPolygon(p, {{316, 508}, {340, 508}, {340, 484}, {364, 484}, {364, 460}, {388, 460}, {388, 484}, {412, 484},
                        {412, 460}, {436, 460}, {436, 436}, {460, 436}, {460, 412}, {484, 412}, {484, 436}, {508, 436},
                        {508, 460}, {532, 460}, {532, 484}, {556, 484}, {556, 532}, {316, 532}},
                    k, Brand::ink());
    } else {
        fillPolygon(p,
                    {{344, 316},
                     {398, 316},
                     {398, 346},
                     {452, 346},
                     {452, 376},
                     {506, 376},
                     {506, 406},
                     {560, 406},
                     {560, 466},
                     {506, 466},
                     {506, 496},
                     {452, 496},
                     {452, 526},
                     {398, 526},
                     {398, 556},
                     {344, 556}},
                    k, Brand::ink());
        // Centred in the 72-unit border: 148 + 16 = 164 is midway between 128 and 200.
        for (qreal x : {148.0, 692.0})
            for (qreal y : {308.0, 408.0, 508.0}) fillRounded(p, scaled(x, y, 32, 56, k), 8 * k, Brand::cream());
    }
}

// Draws the mark for the size it was made with, scaled to whatever rectangle it is shown in.
class MarkIconEngine : public QIconEngine {
public:
    // The size must not be zero, because paint divides by it.
    MarkIconEngine(qreal size, Brand::MarkGlyph glyph) : size_(size), glyph_(glyph) {}

    // An icon made for 20 and shown at 64 × 64 is scaled by 3.2 and keeps the small design,
    // although 64 is above the threshold. A rectangle that is not square stretches the mark. Mode
    // and state are ignored, so a disabled icon looks like an enabled one.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / size_, rect.height() / size_);
        Brand::drawMark(*painter, size_, glyph_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is modified and returned.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(&painter, QRect(QPoint(0, 0), pixmap.size()), mode, state);
        }
        // Set only after painting, so that paint works in raw pixels. Set earlier, it would make
        // the painter apply the scale a second time.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new MarkIconEngine(size_, glyph_); }
    QString key() const override { return QStringLiteral("pelorin.mark"); }

private:
    qreal size_;
    Brand::MarkGlyph glyph_;
};

} // namespace

QString Brand::productName() { return fromView(product::name); }
QUrl Brand::websiteURL() {
    static const QUrl url(fromView(product::websiteURL));
    return url;
}
QString Brand::websiteTitle() { return fromView(product::websiteTitle); }
QUrl Brand::supportURL() {
    static const QUrl url(fromView(product::supportURL));
    return url;
}
QString Brand::buildKind() { return fromView(product::buildKind); }

QColor Brand::ink() { return QColor(0x19, 0x12, 0x0F); }
QColor Brand::cream() { return QColor(0xFF, 0xF6, 0xEC); }
QColor Brand::rust() { return QColor(0xB4, 0x35, 0x0A); }
QColor Brand::tangerine() { return QColor(0xFF, 0x6B, 0x2C); }
QColor Brand::marigold() { return QColor(0xF5, 0xA5, 0x24); }

// Masking keeps the low 24 bits: "#FF6B2C" gives 255, 107, 44. There is no three-digit shorthand,
// so "#FFF" reads as 0x000FFF and gives 0, 15, 255.
QColor Brand::hex(const QString& text) {
    const quint32 value = parseHex32(text.mid(1)).value_or(0);
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// The prefix match is case-sensitive and also accepts ids that continue past the second edition's
// id.
Brand::MarkGlyph Brand::markGlyphFor(const std::optional<QString>& applicationId) {
    if (applicationId && applicationId->startsWith(fromView(product::secondEditionId))) return MarkGlyph::movie;
    return MarkGlyph::photo;
}

// The first call fixes the answer for the process, and the default arguments of mark, markImage
// and drawMark make that call too. A desktop file name set later has no effect; with no
// application object or an empty name, the built-in application id decides.
Brand::MarkGlyph Brand::markGlyph() {
    static const MarkGlyph glyph = [] {
        std::optional<QString> id;
        if (QCoreApplication::instance()) {
            const QString name = QGuiApplication::desktopFileName();
            if (!name.isEmpty()) id = name;
        }
        return markGlyphFor(id ? id : std::optional<QString>(fromView(product::applicationId)));
    }();
    return glyph;
}

void Brand::drawMark(QPainter& painter, qreal size, MarkGlyph glyph) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The choice rests on the size passed in, not on device pixels or the painter's scale: 39.5
    // still takes the small design.
    if (size < 40) drawSmall(painter, size / 16.0, glyph);
    else drawLarge(painter, size / 1024.0, glyph);
    painter.restore();
}

QIcon Brand::mark(qreal size, MarkGlyph glyph) { return QIcon(new MarkIconEngine(size, glyph)); }

QImage Brand::markImage(qreal size, qreal devicePixelRatio, MarkGlyph glyph) {
    // Rounded up so a fractional edge is not cut off: 25 at ratio 1.5 is 37.5, which becomes 38
    // pixels.
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter is made, so drawMark works in logical units. Size 32 at ratio 2 fills
    // 64 pixels yet keeps the small design.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    drawMark(painter, size, glyph);
    return image;
}

// Splits by count, so the product name must have at least two characters; "Pelorin" becomes
// "Pelor" and "in".
StyledText Brand::wordmark(qreal size, QFont::Weight weight, const AppColor& color) {
    const QFont font = systemFont(size, weight);
    const QString name = productName();
    return {
        TextRun{name.left(name.size() - 2), font, color},
        TextRun{name.right(2), font, AppColors::wordmarkTail()},
    };
}

void Brand::drawHandle(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Stays in force for the outlines further down: with a brush set, stroking the oval would
    // paint over its gradient and the open arrows would be filled.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(cream(), 2));
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));

    // The 2-wide ink outline is centred on this edge, covering 1 to 3 units in from the rectangle.
    // It hides the inner half of the cream ring and leaves 1 unit of cream showing.
    const QRectF face = rect.adjusted(2, 2, -2, -2);
    // −45° in a y-up space runs from the top-left corner to the bottom-right one.
    QLinearGradient gradient(face.topLeft(), face.bottomRight());
    gradient.setColorAt(0, tangerine());
    gradient.setColorAt(1, marigold());
    QPainterPath oval;
    oval.addEllipse(face);
    painter.fillPath(oval, gradient);
    painter.setPen(QPen(ink(), 2));
    painter.drawPath(oval);

    // The arrows have fixed offsets from the centre and do not grow with the rectangle: in one 28
    // wide the tips stand at 8 and 20.
    const QPointF m = rect.center();
    QPainterPath arrows;
    arrows.moveTo(m.x() - 3, m.y() + 3);
    arrows.lineTo(m.x() - 6, m.y());
    arrows.lineTo(m.x() - 3, m.y() - 3);
    // A new subpath, so no line joins the two arrows.
    arrows.moveTo(m.x() + 3, m.y() + 3);
    arrows.lineTo(m.x() + 6, m.y());
    arrows.lineTo(m.x() + 3, m.y() - 3);
    painter.setPen(QPen(ink(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrows);
    painter.restore();
}

} // namespace pelorin::ui
