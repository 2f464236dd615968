/*
 * Shows the state of a render as a strip with a spinner or check mark, a title, a detail text, a
 * progress text, a bar and one button. The owner hands over a model and a context through apply,
 * and refresh turns them and the current time into what is on screen. While that content is
 * animating, a repeating timer calls tick, which moves the drawn bar fraction toward its target
 * and refreshes again. That fraction, displayed_, is kept apart from the model's, so the bar can
 * glide between reports. Refresh alone decides whether the timer runs.
 */
#include "preview/ui/RenderProgress.h"

#include "desktop/PortalSettings.h"
#include "platform/Dispatch.h"
#include "ui/AppColors.h"
#include "ui/ViewLayer.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>

#include <cmath>

namespace pelorin::preview::ui {

namespace {

using pelorin::ui::AppColors;

// The done mark: a filled accent circle with a white check.
class CheckMark : public QWidget {
public:
    explicit CheckMark(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::accent().resolve(this));
        p.drawEllipse(r);
        // The points are fractions of the circle, so the check scales with the widget. At 16 by 16
        // the circle is 14 wide from 1, and the stroke starts at x 1 + 14 * 0.28 = 4.92.
        QPainterPath check;
        check.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
        check.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
        check.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.34);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    }
};

// Position rounds down and size rounds up, so a part never gets less room than the layout gave it:
// a width of 40.2 becomes 41.
QRect whole(const RectF& r) {
    return QRect(int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)), int(std::ceil(r.height)));
}

} // namespace

// ---- SpinnerArcView

SpinnerArcView::SpinnerArcView(QWidget* parent)
    : QWidget(parent), spin_(new QVariantAnimation(this)), tint_(AppColors::accent()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_->setStartValue(0.0);
    // Negative angles turn counterclockwise. 0 and -360 are the same position, so the endless loop
    // restarts without a jump.
    spin_->setEndValue(-360.0);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

// Stops and returns to angle zero before any start. With reduced motion the arc stays still, and
// isSpinning then reports false even though on was true.
void SpinnerArcView::setSpinning(bool on, bool reduceMotion) {
    spin_->stop();
    angle_ = 0;
    if (on && !reduceMotion) spin_->start();
    update();
}

bool SpinnerArcView::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

void SpinnerArcView::setTint(const pelorin::ui::AppColor& tint) {
    tint_ = tint;
    update();
}

void SpinnerArcView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 2 wide and reaches 1 beyond the radius, hence the 1 taken off: a 20 pixel widget
    // gives radius 9, and the stroke ends at 10.
    const double r = std::min(width(), height()) / 2.0 - 1;
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre first makes the rotation turn the arc about its own middle.
    p.translate(centre);
    p.rotate(angle_);
    p.setPen(QPen(tint_.resolve(this), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, negative for clockwise: -0.75 * 360 * 16 =
    // -4320, three quarters of a circle.
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, int(-0.75 * 360 * 16));
}

// ---- RenderProgressStrip

RenderProgressStrip::Dependencies RenderProgressStrip::Dependencies::live() {
    // Reduced motion is a function, not a stored value, so refresh asks for it anew each time.
    return {platform::Clock::system(), platform::Scheduler::system(),
            [] { return desktop::SettingsCache::shared().reduceMotion(); }};
}

RenderProgressStrip::RenderProgressStrip(QWidget* parent) : RenderProgressStrip(Dependencies::live(), parent) {}

RenderProgressStrip::RenderProgressStrip(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
    // A missing clock or scheduler falls back to the system one. A missing reduceMotion stays
    // empty, and refresh reads that as false.
    if (!deps_.clock) deps_.clock = platform::Clock::system();
    if (!deps_.scheduler) deps_.scheduler = platform::Scheduler::system();
    lastTick_ = deps_.clock->monotonicSeconds();

    auto* layer = pelorin::ui::ViewLayer::ensure(this);
    layer->setCornerRadius(10);
    layer->setBorderWidth(1);
    pelorin::ui::bindLayerColours(this, &AppColors::stripBackground(), &AppColors::stripBorder());

    spinner_ = new SpinnerArcView(this);
    spinner_->setTint(AppColors::accent());
    checkIcon_ = new CheckMark(this);
    title_ = new pelorin::ui::StyledLabel(this);
    title_->setFont(pelorin::ui::systemFont(13, QFont::Bold));
    title_->setDefaultColor(AppColors::stripTitle());
    detail_ = new pelorin::ui::StyledLabel(this);
    detail_->setFont(pelorin::ui::systemFont(12));
    detail_->setDefaultColor(AppColors::stripDetail());
    progress_ = new pelorin::ui::StyledLabel(this);
    progress_->setFont(pelorin::ui::systemFont(12));
    progress_->setDefaultColor(AppColors::stripProgress());
    button_ = new QPushButton(QStringLiteral("Cancel"), this);
    button_->setFont(pelorin::ui::systemFont(11));
    connect(button_, &QPushButton::clicked, this, [this] { buttonClicked(); });
    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(1);
    setGraphicsEffect(fade_);

    setAccessibleName(QString());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hide();
    layoutParts();
}

RenderProgressStrip::~RenderProgressStrip() { stopTimer(); }

QSize RenderProgressStrip::sizeHint() const { return QSize(-1, int(RenderStripPresentation::height)); }
QSize RenderProgressStrip::minimumSizeHint() const { return QSize(0, int(RenderStripPresentation::height)); }

void RenderProgressStrip::apply(const RenderProgressModel& model, const RenderStripContext& context) {
    if (model.runID != lastRunID_) {
        // A new run starts its bar at zero.
        lastRunID_ = model.runID;
        displayed_ = 0;
        // -1 forgets the old run's step, so a new run starting at the same step number is still
        // announced.
        lastAnnouncedStep_ = -1;
    }
    model_ = model;
    context_ = context;
    refresh(deps_.clock->monotonicSeconds());
}

void RenderProgressStrip::refresh(double now) {
    const bool reduceMotion = deps_.reduceMotion && deps_.reduceMotion();
    const auto content = RenderStripPresentation::content(model_, context_, now, reduceMotion);
    shownState_ = content.state;
    using Kind = RenderProgressModel::StripState::Kind;
    // A cancelled render has no progress to show; left filled, the bar would read as paused work.
    if (content.state.kind == Kind::cancelled) displayed_ = 0;
    if (!content.visible) {
        hide();
        stopTimer();
        if (spinner_->isSpinning()) spinner_->setSpinning(false, reduceMotion);
        button_->setShortcut(QKeySequence());
        return;
    }
    fade_->setOpacity(content.alpha);
    show();
    spinner_->setVisible(content.spinnerVisible);
    // Under reduced motion isSpinning stays false, so this call repeats on each refresh and merely
    // redraws the still arc.
    if (content.spinnerVisible != spinner_->isSpinning()) spinner_->setSpinning(content.spinnerVisible, reduceMotion);
    checkIcon_->setVisible(content.checkVisible);
    title_->setStyledText({{QString::fromStdString(content.title), {}, {}}});
    detail_->setStyledText({{QString::fromStdString(content.detail), {}, {}}});
    progress_->setStyledText({{QString::fromStdString(content.progress), {}, {}}});
    progress_->setVisible(content.progressVisible);
    // Changing the text makes Qt replace the button's shortcut with the text's mnemonic or none,
    // so the shortcut has to be set after it.
    button_->setText(QString::fromStdString(content.buttonTitle));
    button_->setVisible(content.buttonVisible);
    // Escape presses Cancel only while rendering.
    button_->setShortcut(content.escapeKey ? QKeySequence(Qt::Key_Escape) : QKeySequence());
    setAccessibleName(QString::fromStdString(content.accessibilityLabel));
    // Ticks refresh many times within a step; remembering the last one limits accessibility events
    // to one per step change.
    if (content.state.kind == Kind::rendering && content.step != lastAnnouncedStep_) {
        lastAnnouncedStep_ = content.step;
        ++announcements_;
        QAccessibleValueChangeEvent event(this, RenderProgressModel::percent(model_.fraction));
        QAccessible::updateAccessibility(&event);
    }
    if (content.animating) startTimer();
    else stopTimer();
    // Must follow the text and visibility changes above, since the layout measures both.
    layoutParts();
    update();
}

void RenderProgressStrip::startTimer() {
    if (timer_) return;
    // Restarts the time base. After 5 idle seconds the first tick would otherwise see a 5 second
    // gap and make the bar leap.
    lastTick_ = deps_.clock->monotonicSeconds();
    QPointer<RenderProgressStrip> self(this);
    timer_ = deps_.scheduler->every(platform::Seconds(tickSeconds), [self] {
        // The tick is passed on to the main thread and may arrive late. The guarded pointer covers
        // a destroyed strip, and the timer_ check drops a tick that was queued before stopTimer.
        platform::asyncMain([self] {
            if (self && self->timer_) self->tick();
        });
    });
}

void RenderProgressStrip::stopTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void RenderProgressStrip::tick() {
    const double now = deps_.clock->monotonicSeconds();
    // Uses the time really elapsed, so a delayed tick still counts in full.
    const double dt = now - lastTick_;
    lastTick_ = now;
    using Kind = RenderProgressModel::StripState::Kind;
    // The target is 1 once done, even if the last reported fraction was lower. States other than
    // done and rendering leave the bar where it is.
    if (shownState_.kind == Kind::done) displayed_ = RenderProgressModel::smoothed(displayed_, 1, dt, 20);
    else if (shownState_.kind == Kind::rendering)
        displayed_ = RenderProgressModel::smoothed(displayed_, model_.fraction, dt, 8);
    refresh(now);
}

void RenderProgressStrip::layoutParts() {
    RenderStripPresentation::Measured m;
    m.buttonFitting = button_->sizeHint().width();
    m.progress = progress_->sizeHint().width();
    m.title = title_->sizeHint().width();
    m.detail = detail_->sizeHint().width();
    // isHidden reads the part's own flag; isVisible would also be false whenever the strip or its
    // window is not showing.
    m.buttonVisible = !button_->isHidden();
    m.progressVisible = !progress_->isHidden();
    const auto f = RenderStripPresentation::layout(width(), m);
    track_ = QRectF(f.track.x, f.track.y, f.track.width, f.track.height);
    button_->setGeometry(whole(f.button));
    progress_->setGeometry(whole(f.progress));
    spinner_->setGeometry(whole(f.spinner));
    checkIcon_->setGeometry(whole(f.spinner));
    title_->setGeometry(whole(f.title));
    detail_->setGeometry(whole(f.detail));
    // The layout decides this from the width, so a resize alone can hide the detail or bring it
    // back.
    detail_->setVisible(!f.detailHidden);
    update();
}

QRectF RenderProgressStrip::fillFrame() const {
    const RectF f = RenderStripPresentation::fill({track_.x(), track_.y(), track_.width(), track_.height()},
                                                  displayed_);
    // The fill is taken as relative to the track's corner, so the track's origin is added back.
    return QRectF(track_.x() + f.x, track_.y() + f.y, f.width, f.height);
}

double RenderProgressStrip::opacity() const { return fade_->opacity(); }

void RenderProgressStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void RenderProgressStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::track().resolve(this));
    p.drawRoundedRect(track_, 3, 3);
    const QRectF fill = fillFrame();
    if (fill.width() > 0) {
        p.setBrush(AppColors::accent().resolve(this));
        // A fill narrower than 6 gets half its width as horizontal radius: 4 wide gives 2, not 3.
        p.drawRoundedRect(fill, std::min(3.0, fill.width() / 2), 3);
    }
}

// One button serves two roles, chosen by the state last shown, so a click matches the title on
// screen. An unset callback is ignored, and the strip itself changes only when the owner next
// calls apply.
void RenderProgressStrip::buttonClicked() {
    if (shownState_.kind == RenderProgressModel::StripState::Kind::cancelled) {
        if (onRender) onRender();
    } else if (onCancel) {
        onCancel();
    }
}

} // namespace pelorin::preview::ui
