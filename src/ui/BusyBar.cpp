#include "ui/BusyBar.h"

#include "desktop/PortalSettings.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>
#include <QVariantAnimation>

#include <algorithm>

namespace pelorin::ui {

namespace {
// The segment's share of the bar, and one sweep along it.
constexpr double segmentShare = 0.25;
constexpr int sweepMs = 1400;
} // namespace

BusyBar::BusyBar(QWidget* parent, std::function<bool()> reduceMotion)
    : QProgressBar(parent), reduceMotion_(std::move(reduceMotion)), slide_(new QVariantAnimation(this)) {
    if (!reduceMotion_) reduceMotion_ = [] { return desktop::SettingsCache::shared().reduceMotion(); };
    // A determinate range held at 0: the style draws its empty groove, never its busy fill.
    setRange(0, 1000);
    setValue(0);
    setTextVisible(false);
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    slide_->setDuration(sweepMs);
    slide_->setLoopCount(-1);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this] {
        if (!moves()) slide_->stop();
        update();
    });
}

bool BusyBar::moves() const {
    return style()->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, this) > 0 && !reduceMotion_();
}

double BusyBar::segmentAt() const {
    return slide_->state() == QAbstractAnimation::Running ? slide_->currentValue().toDouble() : -1;
}

void BusyBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    if (moves()) slide_->start();
}

void BusyBar::hideEvent(QHideEvent* event) {
    slide_->stop();
    QProgressBar::hideEvent(event);
}

void BusyBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event); // the empty groove
    const double at = segmentAt();
    if (at < 0) return;
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const QRectF track = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this).adjusted(1, 1, -1, -1);
    if (track.width() <= 2 || track.height() <= 0) return;
    // In and out at either end: the segment enters from the left and leaves at the right.
    const double width = track.width() * segmentShare;
    const double left = track.left() - width + (track.width() + width) * at;
    const QRectF segment = QRectF(left, track.top(), width, track.height()).intersected(track);
    if (segment.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight));
    const double radius = std::min(2.0, segment.height() / 2);
    p.drawRoundedRect(segment, radius, radius);
}

} // namespace pelorin::ui
