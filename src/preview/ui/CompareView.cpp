/*
 * Shows the source and rendered sides of a picture in one Qt widget and passes mouse, key, scroll
 * and screen events on to a CompareModel, which holds the zoom, divider and render state. The
 * model calls back through hooks to read the geometry, ask for a repaint, resize the widget or
 * refresh the labels. A paint has the model build a list of steps for the exposed area and draws
 * them in order. The labels are child widgets placed over the picture. Only the drag and pan in
 * progress and the last seen window and pixel ratio are tracked here.
 */
#include "preview/ui/CompareView.h"

#include "desktop/PortalSettings.h"
#include "preview/CompareInteraction.h"
#include "preview/CompareOverlays.h"
#include "preview/ui/DisplayProfile.h"
#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/StyledText.h"
#include "ui/ViewLayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace pelorin::preview::ui {

namespace {

using pelorin::ui::AppColor;
using pelorin::ui::AppColors;
using pelorin::ui::StyledText;
using pelorin::ui::TextRun;

QRectF qt(const RectF& r) { return {r.x, r.y, r.width, r.height}; }
RectF ours(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The QImage borrows the pixels without copying them, so the PreviewImage must outlive it; the
// drawing code holds a shared pointer across each drawImage call.
QImage wrap(const PreviewImage& image) {
    return QImage(image.bytes(), image.width(), image.height(), qsizetype(image.strideBytes()),
                  QImage::Format_ARGB32_Premultiplied);
}

const QColor checkerLight = QColor::fromRgbF(1, 1, 1);
const QColor checkerDark = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
const QColor canvasGrey = QColor::fromRgbF(0.902f, 0.902f, 0.902f);
// The platform's dark grey (a third of white) for labels over a translucent placeholder.
const QColor darkGrey = QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3);

const AppColor& veilNoteBackground() {
    static const AppColor colour = AppColor::fixed(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.82f));
    return colour;
}
const AppColor& clear() {
    static const AppColor colour = AppColor::fixed(Qt::transparent);
    return colour;
}

} // namespace

CompareView::Dependencies CompareView::Dependencies::live() {
    Dependencies d;
    d.model = CompareModel::Dependencies::live();
    d.model.reduceMotion = [] { return CompareView::reduceMotion(); };
    d.displayProfile = [](const QScreen* screen) { return DisplayProfile::of(screen); };
    return d;
}

bool CompareView::reduceMotion() { return desktop::SettingsCache::shared().reduceMotion(); }

CompareView::CompareView(QWidget* parent) : CompareView(Dependencies::live(), parent) {}

CompareView::CompareView(Dependencies dependencies, QWidget* parent) : QWidget(parent), deps_(std::move(dependencies)) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and neither the cursor shape
    // nor a divider that follows the pointer would update on hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    model_ = CompareModel::make(deps_.model);

    // The pills are created before the hooks are installed, because the overlaysChanged hook leads
    // to updateOverlays, which uses all three without a null check.
    leftPill_ = new pelorin::ui::PillView(this);
    rightPill_ = new pelorin::ui::PillView(this);
    veilNote_ = new pelorin::ui::PillView(this);
    rightPill_->setShowsMark(true);
    veilNote_->hide();
    pelorin::ui::bindLayerColours(veilNote_, &veilNoteBackground(), &clear());
    veilNote_->setAttributedText(
        {TextRun{CompareOverlays::veilNoteText, pelorin::ui::systemFont(11), AppColor::fixed(Qt::white)}});
    // Presses and moves over a label go through to this view, so a pill never blocks the divider
    // or a pan.
    for (auto* pill : {leftPill_, rightPill_, veilNote_}) pill->setAttribute(Qt::WA_TransparentForMouseEvents);

    CompareModel::ViewHooks hooks;
    // The callbacks that go through this pointer do nothing once the view is gone. The geometry
    // hook has to return a value and captures the view directly, so it depends on the destructor
    // clearing the hooks.
    QPointer<CompareView> self(this);
    hooks.geometry = [this] { return geometryNow(); };
    hooks.redraw = [self] {
        if (self) self->update();
    };
    hooks.setFrameSize = [self](SizeF size) {
        // Widget sizes are whole numbers, so the size is rounded up to keep the last partial
        // point: 800.2 becomes 801.
        if (self) self->resize(int(std::ceil(size.width)), int(std::ceil(size.height)));
    };
    hooks.overlaysChanged = [self] {
        if (self) self->updateOverlays();
    };
    model_->setViewHooks(std::move(hooks));
    model_->onViewChanged = [self] {
        if (self && self->onViewChanged) self->onViewChanged();
    };
    model_->onRenderProgress = [self](const RenderProgressModel& m, const RenderStripContext& c) {
        if (self && self->onRenderProgress) self->onRenderProgress(m, c);
    };
    model_->updateOverlays();
}

// The body runs before the members and the QWidget base are destroyed, so no callback can reach a
// half-destroyed view.
CompareView::~CompareView() {
    // The model outlives no view: its hooks go first, then the model tears down its timers.
    model_->setViewHooks({});
    model_->onViewChanged = nullptr;
    model_->onRenderProgress = nullptr;
}

// setWidget hands ownership of the view to the scroll area. Automatic resizing is off because the
// model sets the size through its setFrameSize hook. Scrolling is seen through the two scroll bars
// and a change of viewport size through the event filter. updateSize comes last, as geometryNow
// finds the scroll area only after the view has been moved into it.
void CompareView::placeIn(QScrollArea* scrollArea) {
    scrollArea->setWidget(this);
    scrollArea->setWidgetResizable(false);
    scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollArea->viewport()->installEventFilter(this);
    auto follow = [this](int) { clipBoundsChanged(); };
    connect(scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    model_->updateSize();
}

// A scroll area makes its widget a child of the viewport, which is its own child, so the area is
// the grandparent. Under any other parent, or none, the result is null.
QScrollArea* CompareView::scrollArea() const {
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

CompareModel::ViewHooks::Geometry CompareView::geometryNow() const {
    CompareModel::ViewHooks::Geometry g;
    g.frameSize = {double(width()), double(height())};
    g.backingScale = devicePixelRatioF();
    if (QScrollArea* area = scrollArea()) {
        const QSize clip = area->viewport()->size();
        g.clipSize = {double(clip.width()), double(clip.height())};
        // Scrolling moves the view to a negative position: scrolled right by 300, pos().x() is
        // -300 and the visible part starts at 300. The intersection drops viewport space beyond
        // the edge of the view.
        const QRectF visible = QRectF(QPointF(-pos()), QSizeF(clip)).intersected(QRectF(rect()));
        g.visibleRect = ours(visible);
    } else {
        // Outside a scroll area the whole widget counts as visible.
        g.clipSize = g.frameSize;
        g.visibleRect = {0, 0, g.frameSize.width, g.frameSize.height};
    }
    return g;
}

QString CompareView::captionText(CompareZoom zoom) {
    return QString::fromStdString(CompareOverlays::captionText(zoom));
}

bool CompareView::pannable() const {
    return CompareInteraction::pannable(model_->zoom(), scrollArea() != nullptr, model_->imageFrame(),
                                        model_->clipSize());
}

// Takes one reading of the clock for both veil questions, so the left pill's text and the note's
// visibility belong to the same moment. Texts are set before the frames are computed, because each
// frame depends on the width the pill asks for with its current text.
void CompareView::updateOverlays() {
    const RectF visible = model_->visibleRect();
    const double now = model_->now();
    const bool veiled = model_->veiled(now);
    const bool noteDue = model_->veilNoteDue(now);
    const bool hasEngine = model_->engine() != nullptr;

    StyledText right = pelorin::ui::Brand::wordmark(11, QFont::DemiBold, AppColors::wordmarkInk());
    right.push_back(TextRun{QString::fromStdString(CompareOverlays::rightPillSuffix(model_->scale(), model_->method())),
                            pelorin::ui::systemFont(11), AppColors::pillText()});
    // This runs on each resize and whenever the model reports a change, so texts and geometry are
    // written only when they differ, which spares needless layout and repainting.
    if (rightPill_->attributedText() != right) rightPill_->setAttributedText(right);
    const StyledText left{TextRun{
        QString::fromStdString(CompareOverlays::leftPillText(veiled, model_->method(), model_->zoom())), {}, {}}};
    // The left run carries no font or colour of its own, so comparing the plain text is enough to
    // notice a change.
    if (pelorin::ui::plainText(leftPill_->attributedText()) != left[0].text) leftPill_->setAttributedText(left);

    auto place = [](QWidget* pill, const RectF& frame) {
        const QRect r(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
        if (pill->geometry() != r) pill->setGeometry(r);
    };
    place(leftPill_, CompareOverlays::leftPillFrame(visible, leftPill_->sizeHint().width()));
    place(rightPill_, CompareOverlays::rightPillFrame(visible, rightPill_->sizeHint().width()));
    place(veilNote_, CompareOverlays::veilNoteFrame(visible, veilNote_->sizeHint().width()));
    const auto shown = CompareOverlays::visibility(hasEngine, veiled, noteDue, model_->compare());
    leftPill_->setVisible(shown.leftPill);
    rightPill_->setVisible(shown.rightPill);
    veilNote_->setVisible(shown.veilNote);
}

void CompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pills are placed relative to the visible part, which changes with the size of the view.
    updateOverlays();
}

void CompareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
}

// The native window handle may not exist before the first show, so this is called from showEvent.
// Showing again in the same window does nothing; after a move to another window the old connection
// is dropped first, so that only the current one reports screen changes.
void CompareView::watchWindow() {
    QWindow* window = this->window() ? this->window()->windowHandle() : nullptr;
    if (!window || window == watchedWindow_) return;
    if (watchedWindow_) disconnect(watchedWindow_, nullptr, this, nullptr);
    watchedWindow_ = window;
    connect(window, &QWindow::screenChanged, this, [this](QScreen*) { screenChanged(); });
    // The signal reports later changes only, so the present screen is read once here.
    screenChanged();
}

void CompareView::screenChanged() {
    if (deps_.displayProfile) model_->setDisplayProfile(deps_.displayProfile(screen()));
    // Recording the ratio here keeps the next paintEvent from reporting the same change a second
    // time.
    lastBacking_ = devicePixelRatioF();
    model_->backingChanged();
}

// Only watches: the event is passed on to the base class, so the viewport still handles its own
// resize.
bool CompareView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && scrollArea() && watched == scrollArea()->viewport()) {
        clipBoundsChanged();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- drawing

SharedPreviewImage CompareView::drawable(const SharedPreviewImage& image, const RectF& target, bool highQuality) {
    // Sharp drawing and zooms other than Fit use the image as it is.
    if (!image || !highQuality || !model_->zoom().isFit()) return image;
    const double s = devicePixelRatioF();
    const auto w = checkedRound(target.width * s), h = checkedRound(target.height * s);
    // The copy is used only when both sides shrink. A target of 1200 × 800 points at ratio 2 is
    // 2400 × 1600 pixels, so a 6000 × 4000 image is reduced, while one 2000 wide is drawn
    // directly. Sizes that cannot be rounded to an integer also fall back to the image itself.
    if (!w || !h || *w < 1 || *h < 1 || *w >= image->width() || *h >= image->height()) return image;
    // A painter's smooth scaling aliases on large reductions: draw the area-averaged copy.
    if (auto copy = model_->reducedCopy(image, *w, *h)) return copy;
    return image;
}

void CompareView::paintEvent(QPaintEvent* event) {
    // Catches a change of pixel ratio that came without a change of screen. Zero means
    // screenChanged has not run yet, so there is nothing to compare with.
    if (lastBacking_ != 0 && devicePixelRatioF() != lastBacking_) {
        lastBacking_ = devicePixelRatioF();
        // Put off until control returns to the event loop, so the model does not change in the
        // middle of this paint. With the view as context, the call is dropped if the view is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { model_->backingChanged(); });
    }
    // Comes before the plan is built, so whatever it changes in the model is part of this same
    // paint.
    model_->willDraw();
    const auto steps = CompareDrawPlan::build(*model_, ours(QRectF(event->rect())), model_->now());
    QPainter painter(this);
    // Later steps cover earlier ones, so the order of the plan is the stacking order.
    for (const auto& step : steps) paintStep(painter, step);
}

// Each step matches one branch. Clips are intersected with the one already set, so a step cannot
// widen the area being painted, and save and restore keep its pen, hints and clip from leaking
// into the next step.
void CompareView::paintStep(QPainter& p, const CompareDrawPlan::Step& step) {
    using namespace CompareDrawPlan;
    if (auto* c = std::get_if<Checkerboard>(&step)) {
        p.save();
        p.setClipRect(qt(c->rect), Qt::IntersectClip);
        p.fillRect(qt(c->rect), checkerLight);
        for (const RectF& square : CompareGeometry::checkerboardDarkSquares(c->rect, c->anchor))
            p.fillRect(qt(square), checkerDark);
        p.restore();
    } else if (auto* i = std::get_if<Image>(&step)) {
        // drawable returns an image whenever it is given one, so this check also covers the
        // dereference below.
        if (i->clip.isEmpty() || !i->image) return;
        const bool high = i->interpolation == CompareGeometry::Interpolation::high;
        const SharedPreviewImage image = drawable(i->image, i->target, high);
        p.save();
        p.setClipRect(qt(i->clip), Qt::IntersectClip);
        // From 100 % up each output pixel is a sharp block: no smoothing, no antialiasing.
        p.setRenderHint(QPainter::SmoothPixmapTransform, high);
        p.setRenderHint(QPainter::Antialiasing, high);
        p.drawImage(qt(i->target), wrap(*image));
        p.restore();
    } else if (auto* f = std::get_if<Fill>(&step)) {
        QColor colour;
        switch (f->colour) {
        case Colour::placeholderVeil: colour = QColor(255, 255, 255, 128); break;
        case Colour::failedPlaceholderVeil: colour = QColor::fromRgbF(1, 1, 1, 0.7f); break;
        case Colour::placeholder: colour = AppColors::placeholder().resolve(this); break;
        // Every colour not named above is drawn in the dark grey.
        default: colour = darkGrey; break;
        }
        p.save();
        p.setClipRect(qt(f->clip), Qt::IntersectClip);
        p.fillRect(qt(f->rect), colour);
        p.restore();
    } else if (auto* l = std::get_if<Label>(&step)) {
        if (l->rect.isEmpty()) return;
        p.save();
        p.setFont(pelorin::ui::systemFont(11));
        p.setPen(l->colour == Colour::placeholderText ? AppColors::placeholderText().resolve(this) : darkGrey);
        p.drawText(qt(l->rect), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(l->text));
        p.restore();
    } else if (auto* v = std::get_if<Veil>(&step)) {
        paintVeil(p, *v);
    } else if (auto* fr = std::get_if<Frame>(&step)) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(AppColors::imageFrame().resolve(this), 1.0));
        p.setBrush(Qt::NoBrush);
        // The pen is one point wide and centred on its path, so moving the path out by half a
        // point puts the line just outside the picture: an edge at 100 is drawn from 99 to 100.
        p.drawRect(qt(fr->frame).adjusted(-0.5, -0.5, 0.5, 0.5));
        p.restore();
    } else if (auto* d = std::get_if<Divider>(&step)) {
        paintDivider(p, *d);
    }
}

void CompareView::paintVeil(QPainter& p, const CompareDrawPlan::Veil& veil) {
    // Canvas grey with the desaturated source at 0.55, composited as one layer at the veil's alpha.
    const double s = devicePixelRatioF();
    // The layer is sized in device pixels to stay sharp: 300.5 points at ratio 2 make 601 pixels.
    // An empty area or a failed allocation gives a null image, and the veil is then left out.
    const QRectF area = qt(veil.rect);
    QImage layer(QSize(int(std::ceil(area.width() * s)), int(std::ceil(area.height() * s))),
                 QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(s);
    layer.fill(canvasGrey);
    // Without a veil image the layer stays plain grey. The inner painter ends with this block,
    // before the layer itself is drawn.
    if (veil.veilImage) {
        QPainter lp(&layer);
        // Moves the origin so that the image frame can be given in view coordinates although the
        // layer begins at the veil's corner.
        lp.translate(-area.topLeft());
        lp.setOpacity(CompareDrawPlan::veilImageOpacity);
        lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const SharedPreviewImage image = drawable(veil.veilImage, veil.imageFrame, true);
        lp.drawImage(qt(veil.imageFrame), wrap(*image));
    }
    p.save();
    p.setClipRect(area, Qt::IntersectClip);
    // Applying alpha once to the finished layer keeps the weights right: at 0.5 the picture
    // beneath keeps half its strength. Painting the grey at 0.5 and then the source at 0.275 would
    // leave it only 0.5 × 0.725, about 0.36.
    p.setOpacity(std::clamp(veil.alpha, 0.0, 1.0));
    p.drawImage(area.topLeft(), layer);
    p.restore();
}

// Paints from back to front: a faint dark line one point to the right, the light divider over it,
// the knob's shadow and the handle on top.
void CompareView::paintDivider(QPainter& p, const CompareDrawPlan::Divider& d) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QLineF line(d.x, d.top, d.x, d.bottom);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.23f), 1.0));
    p.drawLine(line.translated(1, 0));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.94f), 1.0));
    p.drawLine(line);
    // The knob's shadow: one point down, blurred over four, black at a quarter.
    const double r = CompareDrawPlan::knobSize / 2;
    QRadialGradient shadow(QPointF(d.x, d.knobY + 1), r + 4);
    // The gradient holds its first colour up to this stop, which lies a little inside the knob's
    // edge. For a radius of 16 it is 16 / 20 - 0.08 = 0.72, or 14.4 points from the centre, so the
    // fade begins beneath the handle.
    shadow.setColorAt(r / (r + 4) - 0.08, QColor::fromRgbF(0, 0, 0, 0.25f));
    shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(d.x, d.knobY + 1), r + 4, r + 4);
    pelorin::ui::Brand::drawHandle(p, QRectF(d.x - r, d.knobY - r, 2 * r, 2 * r));
    p.restore();
}

// ---- interaction

void CompareView::updateCursor(PointF at) {
    // The closed hand stays for the whole pan, whatever the pointer passes over.
    if (panning_) return;
    const RectF F = model_->imageFrame();
    const auto rects = CompareInteraction::cursorRects(model_->engine() != nullptr, pannable(), model_->compare(),
                                                       model_->dividerPoint().x, F);
    // Searched from the back, so where rectangles overlap the one listed last decides the cursor.
    for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
        if (it->rect.contains(at)) {
            setCursor(it->cursor == CompareInteraction::CursorRect::Cursor::openHand ? Qt::OpenHandCursor
                                                                                     : Qt::SizeHorCursor);
            return;
        }
    }
    unsetCursor();
}

void CompareView::mousePressEvent(QMouseEvent* event) {
    // Taken before the early return, so that a click of any button gives the view the arrow and
    // Escape keys.
    setFocus(Qt::MouseFocusReason);
    if (!model_->engine() || event->button() != Qt::LeftButton) return;
    const PointF p{event->position().x(), event->position().y()};
    const RectF F = model_->imageFrame();
    dragging_ = false;
    switch (CompareInteraction::press(p, true, model_->compare(), model_->dividerPoint().x, F, pannable())) {
    case CompareInteraction::Press::grabDivider:
        dragging_ = true;
        // The divider jumps to the pressed point at once, without waiting for a move.
        model_->setDivider(p.x);
        updateCursor(p);
        break;
    case CompareInteraction::Press::pan: {
        QScrollArea* area = scrollArea();
        panning_ = true;
        // Global coordinates are needed because the view itself moves under the pointer while it
        // is panned. Keeping the starting scroll values lets each move work from the start of the
        // pan, so rounding errors do not add up.
        panStart_ = event->globalPosition();
        panOrigin_ = QPointF(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
        setCursor(Qt::ClosedHandCursor);
        break;
    }
    case CompareInteraction::Press::none: break;
    }
}

void CompareView::mouseMoveEvent(QMouseEvent* event) {
    const PointF p{event->position().x(), event->position().y()};
    if (dragging_) {
        model_->setDivider(p.x);
    } else if (panning_) {
        if (QScrollArea* area = scrollArea()) {
            const QPointF l = event->globalPosition();
            PointF target = CompareInteraction::panTarget({panOrigin_.x(), panOrigin_.y()},
                                                          {panStart_.x(), panStart_.y()}, {l.x(), l.y()});
            target = CompareInteraction::snapToDevicePixels(target, devicePixelRatioF());
            // Scroll bars take whole numbers, so the snapped target is rounded once more here.
            area->horizontalScrollBar()->setValue(int(std::lround(target.x)));
            area->verticalScrollBar()->setValue(int(std::lround(target.y)));
        }
    } else if (event->buttons() == Qt::NoButton && isActiveWindow() &&
               CompareInteraction::followsCursor(p, model_->engine() != nullptr, model_->compare(), panning_, dragging_,
                                                 model_->imageFrame())) {
        // Here the divider follows the pointer without a press, as long as this window is active
        // and no button is down.
        model_->setDivider(p.x);
    }
    updateCursor(p);
}

void CompareView::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    if (panning_) {
        // Cleared before updateCursor runs, which returns at once during a pan and would leave the
        // cursor unset over an area that can be panned.
        panning_ = false;
        unsetCursor();
    }
    updateCursor({event->position().x(), event->position().y()});
}

void CompareView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        if (model_->renderModel().phase == RenderProgressModel::Phase::rendering) {
            model_->cancelRendering();
            event->accept();
        } else {
            // An ignored key event goes on to the parent widget, so Escape keeps its meaning there
            // when no render is running.
            event->ignore();
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Each press moves on from the model's current divider point, so repeated keys add up.
        const double x = model_->dividerPoint().x;
        model_->setDivider(event->key() == Qt::Key_Left ? x - CompareInteraction::arrowStep
                                                        : x + CompareInteraction::arrowStep);
        event->accept();
        return;
    }
    default: QWidget::keyPressEvent(event);
    }
}

} // namespace pelorin::preview::ui
