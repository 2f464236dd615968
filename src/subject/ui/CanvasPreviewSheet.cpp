#include "subject/ui/CanvasPreviewSheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/Dispatch.h"
#include "subject/CanvasComposer.h"
#include "subject/CanvasPreviewGeometry.h"
#include "subject/CanvasPreviewText.h"
#include "subject/SubjectAwareFraming.h"
#include "subject/ui/DisplayImage.h"
#include "subject/ui/SheetClosing.h"
#include "ui/ActionBox.h"
#include "ui/BusyBar.h"
#include "ui/ColorWell.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"
#include "ui/SystemColors.h"
#include "ui/ViewLayer.h"

namespace pelorin::subject::ui {

namespace CanvasPreviewSheet {

namespace {

namespace Text = CanvasPreviewText;
using pelorin::ui::SegmentedControl;
constexpr double box = 200;

QLabel* label(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLineEdit* field(const QString& text, const char* name) {
    auto* f = new QLineEdit(text);
    f->setObjectName(QLatin1String(name));
    f->setFixedWidth(70);
    return f;
}

QPushButton* button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

QWidget* row(QBoxLayout* layout, const char* name) {
    auto* w = new QWidget();
    w->setObjectName(QLatin1String(name));
    layout->setContentsMargins(0, 0, 0, 0);
    w->setLayout(layout);
    return w;
}

QLabel* coloured(const QString& text, const pelorin::ui::AppColor& colour, const char* name) {
    QLabel* l = label(text);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    l->setFont(pelorin::ui::systemFont(12));
    l->setFixedWidth(520);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour.resolve(l));
    l->setPalette(palette);
    return l;
}

QColor colourOf(const Text::RGB& rgb) { return QColor::fromRgbF(float(rgb.r), float(rgb.g), float(rgb.b)); }
Text::RGB rgbOf(const QColor& colour) {
    const QColor c = colour.toRgb();
    return {c.redF(), c.greenF(), c.blueF()};
}

// Everything one open sheet holds; released with its actions when it finishes.
struct Session {
    std::shared_ptr<const engine::PixelImage> source;
    QPixmap pixmap; // the source as the screen shows it, once per sheet
    int resampledW = 1, resampledH = 1;
    engine::ExportFormat format = engine::ExportFormat::png;
    Apply apply;
    ForegroundSegmenter segmenter;
    std::optional<std::string> unavailableReason;

    double centreX = 0, centreY = 0;
    bool transparent = false;
    bool finished = false;
    // The subject detection runs away from the window (the network takes seconds). Each one has a
    // ticket; Stop, a mode change and the sheet's end take it back, and a result that comes back
    // without the current ticket is dropped.
    unsigned detectionTicket = 0;
    bool detecting = false;

    QPointer<QDialog> sheet;
    SheetClosing* closing = nullptr;
    SegmentedControl* mode = nullptr;
    QLineEdit *width = nullptr, *height = nullptr, *x = nullptr, *y = nullptr;
    pelorin::ui::ColorWell* well = nullptr;
    QCheckBox* transparentBox = nullptr;
    QPushButton *detect = nullptr, *stop = nullptr, *cancel = nullptr, *confirm = nullptr;
    QWidget *sizeRow = nullptr, *fillRow = nullptr, *positionRow = nullptr, *busyRow = nullptr, *previews = nullptr;
    QWidget *cropColumn = nullptr, *canvasColumn = nullptr, *cropBox = nullptr, *canvasBox = nullptr;
    QLabel *fillNote = nullptr, *unavailable = nullptr, *framingNote = nullptr, *error = nullptr;

    bool available() const { return !unavailableReason; }
    std::array<QWidget*, 11> controls() const {
        return {mode, width, height, x, y, well, transparentBox, detect, stop, cancel, confirm};
    }
    std::pair<int, int> canvasWH() const {
        return {Text::canvasDimension(width->text().toStdString(), resampledW),
                Text::canvasDimension(height->text().toStdString(), resampledH)};
    }
    std::optional<Fill> fill() const {
        if (transparent) return Fill{"transparent", std::nullopt};
        return Fill{"colour", Text::hexString(rgbOf(well->color()))};
    }
    // The centre stays inside the image: the export refuses a framing centre outside it.
    void setCentre(double cx, double cy) {
        centreX = std::clamp(cx, 0.0, double(resampledW));
        centreY = std::clamp(cy, 0.0, double(resampledH));
    }
    void writeCentre() {
        x->setText(QString::fromStdString(Text::fieldText(centreX)));
        y->setText(QString::fromStdString(Text::fieldText(centreY)));
    }
    // Takes back the detection in hand, if any: its result will be dropped.
    void abandonDetection() {
        ++detectionTicket;
        detecting = false;
    }
};

// A picture of a × b pixels in a 200-pixel box: its scale, and its place at the box's top-left
// corner, under its caption (a wide picture leaves no band between the two).
struct Picture {
    double scale = 1;
    QRectF frame;
    static Picture of(double a, double b) {
        Picture p;
        p.scale = box / std::max(1.0, std::max(a, b));
        const double w = std::max(1.0, p.scale * a), h = std::max(1.0, p.scale * b);
        p.frame = QRectF(0, 0, w, h);
        return p;
    }
    // A rectangle of pixels (y downward) inside the picture, in the picture's own coordinates:
    // a sliver is at least one pixel, kept to the rectangle's lower edge.
    QRectF rect(double x, double y, double w, double h) const {
        const double rw = std::max(1.0, scale * w), rh = std::max(1.0, scale * h);
        return QRectF(scale * x, scale * (y + h) - rh, rw, rh);
    }
};

QRect pixelsOf(const QRectF& r) {
    return QRect(int(std::lround(r.x())), int(std::lround(r.y())), std::max(1, int(std::lround(r.width()))),
                 std::max(1, int(std::lround(r.height()))));
}

QWidget* framed(QWidget* parent, const QRectF& geometry, const char* name, std::optional<QColor> background,
                std::optional<QColor> border, qreal borderWidth) {
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(pixelsOf(geometry));
    // The box under the pictures takes the pointer (they are rebuilt at every refresh).
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    pelorin::ui::ViewLayer* layer = pelorin::ui::ViewLayer::ensure(w);
    layer->setBackgroundColor(background);
    layer->setBorderColor(border);
    layer->setBorderWidth(borderWidth);
    w->show();
    return w;
}

QLabel* imageView(QWidget* parent, const QRectF& geometry, const QPixmap& pixmap) {
    auto* view = new QLabel(parent);
    view->setObjectName(QStringLiteral("image"));
    view->setGeometry(pixelsOf(geometry));
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setScaledContents(true); // both axes scale independently
    if (!pixmap.isNull()) view->setPixmap(pixmap);
    view->show();
    return view;
}

QWidget* canvasPicture(Session& s, QWidget* box, const Picture& p, const char* name) {
    const QPalette& palette = box->palette();
    const QColor background = s.transparent ? palette.color(QPalette::Base) : s.well->color();
    return framed(box, p.frame, name, background, palette.color(QPalette::Mid), 1);
}

QColor accent(const QWidget* w, double alpha) {
    QColor c = w->palette().color(QPalette::Highlight);
    c.setAlphaF(float(alpha));
    return c;
}

void markPixels(QWidget* w, int x, int y, int width, int height) {
    w->setProperty("pixels", QRect(x, y, width, height));
}

// The crop column: the whole source with the crop rectangle over it.
void drawCropColumn(Session& s, int x, int y, int w, int h) {
    const Picture p = Picture::of(s.resampledW, s.resampledH);
    QWidget* picture = framed(s.cropBox, p.frame, "picture", std::nullopt, std::nullopt, 0);
    imageView(picture, QRectF(QPointF(0, 0), p.frame.size()), s.pixmap);
    QWidget* crop = framed(picture, p.rect(x, y, w, h), "cropRect", accent(picture, 0.15),
                           picture->palette().color(QPalette::Highlight), 2);
    markPixels(crop, x, y, w, h);
}

// The part of the source under a rectangle of resampled pixels.
QPixmap cut(const Session& s, int x, int y, int w, int h) {
    const auto r = CanvasPreviewGeometry::sourceRect(x, y, w, h, s.resampledW, s.resampledH, s.pixmap.width(),
                                                     s.pixmap.height());
    if (r.isEmpty()) return {};
    // Whole pixels by construction.
    return s.pixmap.copy(int(r.x), int(r.y), int(r.w), int(r.h));
}

void drawExact(Session& s, int W, int H) {
    ExactPlacement placement;
    try {
        placement = CanvasComposer::resolveExactPlacement(s.resampledW, s.resampledH, W, H);
    } catch (const CanvasError& e) {
        s.error->setText(QString::fromUtf8(e.what()));
        s.error->show();
        s.confirm->setEnabled(false);
        return;
    }
    const Picture p = Picture::of(W, H);
    QWidget* canvas = canvasPicture(s, s.canvasBox, p, "canvasPicture");
    markPixels(canvas, 0, 0, W, H);
    QWidget* image = framed(canvas, p.rect(placement.left, placement.top, s.resampledW, s.resampledH), "imageRect",
                            accent(canvas, 0.3), canvas->palette().color(QPalette::Highlight), 2);
    markPixels(image, placement.left, placement.top, s.resampledW, s.resampledH);
}

void drawCrop(Session& s, int W, int H) {
    const int x = Text::cropOrigin(s.x->text().toStdString(), s.resampledW, W);
    const int y = Text::cropOrigin(s.y->text().toStdString(), s.resampledH, H);
    const int cw = std::min(W, s.resampledW), ch = std::min(H, s.resampledH);
    drawCropColumn(s, x, y, cw, ch);
    const Picture p = Picture::of(cw, ch);
    QWidget* canvas = framed(s.canvasBox, p.frame, "canvasPicture", QColor(Qt::white),
                             s.canvasBox->palette().color(QPalette::Mid), 1);
    markPixels(canvas, 0, 0, cw, ch);
    imageView(canvas, p.rect(0, 0, cw, ch), cut(s, x, y, cw, ch));
}

void drawFraming(Session& s, int W, int H) {
    SubjectAwarePlacement pl;
    try {
        pl = CanvasComposer::suggestSubjectAwarePlacement(s.resampledW, s.resampledH, W, H, s.centreX, s.centreY);
    } catch (const CanvasError&) {
        s.confirm->setEnabled(false); // no placement for this centre: nothing to confirm
        return;
    }
    drawCropColumn(s, pl.cropX, pl.cropY, pl.cropW, pl.cropH);
    const Picture p = Picture::of(W, H);
    QWidget* canvas = canvasPicture(s, s.canvasBox, p, "canvasPicture");
    markPixels(canvas, 0, 0, W, H);
    QLabel* image = imageView(canvas, p.rect(pl.padLeft, pl.padTop, pl.cropW, pl.cropH),
                              cut(s, pl.cropX, pl.cropY, pl.cropW, pl.cropH));
    markPixels(image, pl.padLeft, pl.padTop, pl.cropW, pl.cropH);
}

void clear(QWidget* box) {
    for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
}

void refresh(Session& s);

// Suggested framing: a press or drag in the crop column puts the framing centre under the
// pointer, as typing the position does.
class CentreDrag : public QObject {
public:
    CentreDrag(QWidget* box, std::weak_ptr<Session> session) : QObject(box), session_(std::move(session)) {
        box->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool move = event->type() == QEvent::MouseMove;
        if (!press && !move) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (press ? mouse->button() != Qt::LeftButton : !(mouse->buttons() & Qt::LeftButton)) return false;
        auto session = session_.lock();
        if (!session || session->mode->selectedSegment() != 3 || !session->available() || session->detecting)
            return false;
        Session& s = *session;
        const Picture p = Picture::of(s.resampledW, s.resampledH);
        const QPointF at = mouse->position() - p.frame.topLeft();
        s.setCentre(std::floor(at.x() / p.scale), std::floor(at.y() / p.scale));
        s.writeCentre();
        refresh(s);
        return watched != nullptr;
    }

private:
    std::weak_ptr<Session> session_;
};

void draw(Session& s) {
    clear(s.cropBox);
    clear(s.canvasBox);
    s.error->hide();
    s.confirm->setEnabled(true);

    const int m = s.mode->selectedSegment();
    const bool alpha = s.format.supportsAlpha();
    // While the subject is sought: what it does and Stop; the position waits for it, and so does
    // Confirm.
    s.busyRow->setVisible(s.detecting);
    for (QWidget* w : {static_cast<QWidget*>(s.x), static_cast<QWidget*>(s.y), static_cast<QWidget*>(s.detect)})
        w->setEnabled(!s.detecting);
    s.sizeRow->setVisible(m >= 1 && m <= 3);
    s.fillRow->setVisible(m == 1 || m == 3);
    s.fillNote->setVisible((m == 1 || m == 3) && !alpha);
    s.positionRow->setVisible(m == 2 || (m == 3 && s.available()));
    s.unavailable->setVisible(m == 3 && !s.available());
    s.framingNote->setVisible(m == 3);
    s.previews->setVisible(m >= 1 && m <= 3);
    s.cropBox->setCursor(m == 3 && s.available() ? Qt::CrossCursor : Qt::ArrowCursor);
    s.cropColumn->setVisible(m == 2 || m == 3);
    s.canvasColumn->setVisible(m >= 1 && m <= 3);
    if (m < 1 || m > 3) return;

    const auto [W, H] = s.canvasWH();
    if (m == 3 && !s.available()) {
        s.confirm->setEnabled(false);
        return;
    }
    if (s.detecting) {
        s.confirm->setEnabled(false);
        // Framing has no centre to show until the subject is found.
        if (m == 3) return;
    }
    if (m == 1) drawExact(s, W, H);
    else if (m == 2) drawCrop(s, W, H);
    else drawFraming(s, W, H);
}

// The boxes are as tall as the tallest picture in them, so a wide photo leaves no empty band
// above the buttons; with no picture, as tall as the photo's.
void fitBoxes(Session& s) {
    int tallest = 0;
    for (QWidget* b : {s.cropBox, s.canvasBox})
        for (QWidget* picture : b->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            tallest = std::max(tallest, picture->geometry().bottom() + 1);
    if (tallest == 0) tallest = pixelsOf(Picture::of(s.resampledW, s.resampledH).frame).height();
    for (QWidget* b : {s.cropBox, s.canvasBox}) b->setFixedHeight(tallest);
}

void refresh(Session& s) {
    draw(s);
    fitBoxes(s);
}

// Seeks the subject on a worker and hands its centre, in resampled pixels, to `found` on the main
// thread (nothing when none was found), then refreshes; dropped when the ticket was taken back.
void detectSubject(const std::shared_ptr<Session>& session, std::function<void(Session&, std::optional<Point>)> found) {
    Session& s = *session;
    s.abandonDetection();
    s.detecting = true;
    const unsigned ticket = s.detectionTicket;
    std::weak_ptr<Session> weak = session;
    platform::ThreadPool::shared().async([weak, ticket, source = s.source, segmenter = s.segmenter,
                                          resampledW = s.resampledW, resampledH = s.resampledH,
                                          found = std::move(found)] {
        std::optional<Point> centre;
        if (auto point = SubjectAwareFraming::detectSubjectCentre(*source, segmenter))
            centre = CanvasPreviewGeometry::resampledPoint(point->x, point->y, source->width(), source->height(),
                                                           resampledW, resampledH);
        platform::asyncMain([weak, ticket, centre, found] {
            const auto session = weak.lock();
            if (!session || session->finished || session->detectionTicket != ticket) return;
            session->detecting = false;
            found(*session, centre);
            refresh(*session);
        });
    });
}

// Suggested framing centres on the subject, or on the image when none is found; until the
// detection answers (and after Stop) the centre is the image's.
void frameOnSubject(const std::shared_ptr<Session>& session) {
    Session& s = *session;
    s.setCentre(s.resampledW / 2.0, s.resampledH / 2.0);
    s.writeCentre();
    if (!s.available()) return;
    detectSubject(session, [](Session& s, std::optional<Point> centre) {
        if (!centre) return;
        s.setCentre(centre->x, centre->y);
        s.writeCentre();
    });
}

void finish(Session& s, bool confirmed, std::optional<Canvas> canvas, std::optional<Point> centre, bool alreadyHiding) {
    if (s.finished) return;
    s.finished = true;
    s.abandonDetection();
    s.closing->markClosed();
    QDialog* sheet = s.sheet.data();
    if (!alreadyHiding && sheet) sheet->done(confirmed ? QDialog::Accepted : QDialog::Rejected);
    for (QWidget* control : s.controls()) pelorin::ui::ActionBox::shared().unregister(control);
    if (sheet) sheet->deleteLater();
    if (confirmed && s.apply) s.apply(std::move(canvas), centre);
}

void confirm(Session& s) {
    // A framing still being found is not one to confirm.
    if (s.detecting) return;
    const int m = s.mode->selectedSegment();
    if (m == 0) return finish(s, true, std::nullopt, std::nullopt, false);
    const auto [W, H] = s.canvasWH();
    if (m == 3) {
        if (!s.available()) return;
        return finish(s, true, Canvas{std::string(Canvas::modeSubjectAware), W, H, s.fill(), std::nullopt},
                      Point{s.centreX, s.centreY}, false);
    }
    if (m == 1) {
        try {
            CanvasComposer::resolveExactPlacement(s.resampledW, s.resampledH, W, H);
        } catch (const CanvasError&) {
            return;
        }
        return finish(s, true, Canvas{std::string(Canvas::modeExact), W, H, s.fill(), std::nullopt}, std::nullopt,
                      false);
    }
    if (m == 2) {
        const int x = Text::cropOrigin(s.x->text().toStdString(), s.resampledW, W);
        const int y = Text::cropOrigin(s.y->text().toStdString(), s.resampledH, H);
        const int cw = std::min(W, s.resampledW), ch = std::min(H, s.resampledH);
        const CropRect crop{x, y, cw, ch};
        try {
            CanvasComposer::validateCropRect(crop, s.resampledW, s.resampledH, std::nullopt, std::nullopt);
        } catch (const CanvasError&) {
            return;
        }
        return finish(s, true, Canvas{std::string(Canvas::modeCrop), cw, ch, std::nullopt, crop}, std::nullopt, false);
    }
}

} // namespace

QLabel* note(const QString& text) {
    QLabel* l = label(text);
    l->setWordWrap(true);
    l->setFont(pelorin::ui::systemFont(11));
    l->setForegroundRole(QPalette::PlaceholderText);
    l->setFixedWidth(480);
    return l;
}

QDialog* present(QWidget* parent, std::shared_ptr<const engine::PixelImage> uprightSource, int resampledW,
                 int resampledH, const std::optional<Canvas>& canvas, std::optional<Point> centre,
                 engine::ExportFormat format, Apply apply, const ForegroundSegmenter& segmenter) {
    if (!uprightSource) return nullptr;
    auto session = std::make_shared<Session>();
    Session& s = *session;
    s.source = std::move(uprightSource);
    s.pixmap = QPixmap::fromImage(displayImage(*s.source));
    s.resampledW = std::max(1, resampledW);
    s.resampledH = std::max(1, resampledH);
    s.format = format;
    s.apply = std::move(apply);
    s.segmenter = segmenter;
    const CanvasStepAvailability availability = SubjectAwareFraming::availability(segmenter);
    if (!availability.isAvailable) s.unavailableReason = availability.reason;
    s.centreX = s.resampledW / 2.0;
    s.centreY = s.resampledH / 2.0;
    // A confirmed framing opens on its own centre: seeking the subject again could move it.
    const bool confirmedFraming = canvas && canvas->mode == Canvas::modeSubjectAware && centre;
    if (confirmedFraming) s.setCentre(centre->x, centre->y);
    // The position fields show the centre, and a confirmed crop's origin where it was confirmed.
    QString xText = QString::fromStdString(Text::fieldText(s.centreX));
    QString yText = QString::fromStdString(Text::fieldText(s.centreY));
    if (canvas && canvas->mode == Canvas::modeCrop && canvas->cropRect) {
        xText = QString::number(canvas->cropRect->x);
        yText = QString::number(canvas->cropRect->y);
    }

    QDialog* sheet = pelorin::ui::sheetWindow(560, parent);
    sheet->setObjectName(QStringLiteral("canvasPreviewSheet"));
    s.sheet = sheet;

    // Rows 1 and 2: the title and the mode control.
    QLabel* title = label(QStringLiteral("Canvas"));
    QStringList segments;
    for (const char* text : Text::segmentLabels) segments << QString::fromUtf8(text);
    const int initial = Text::modeIndex(canvas ? std::optional<std::string>(canvas->mode) : std::nullopt);
    s.mode = new SegmentedControl(QStringLiteral("mode"), segments,
                                  {.selected = initial, .accessibleName = QStringLiteral("Canvas")});
    if (!s.available() && initial != 3) s.mode->setSegmentEnabled(3, false);

    // Row 3: size.
    s.width = field(QString::number(canvas ? canvas->width : s.resampledW), "width");
    s.height = field(QString::number(canvas ? canvas->height : s.resampledH), "height");
    auto* sizeLayout = new QHBoxLayout();
    sizeLayout->setSpacing(6);
    sizeLayout->addWidget(label(QStringLiteral("Canvas:")));
    sizeLayout->addWidget(s.width);
    sizeLayout->addWidget(label(QString::fromUtf8("\u00D7")));
    sizeLayout->addWidget(s.height);
    sizeLayout->addWidget(label(QStringLiteral("px")));
    sizeLayout->addStretch(1);
    s.sizeRow = row(sizeLayout, "sizeRow");

    // Row 4: fill. The well starts at the incoming colour when it reads as one (whatever the
    // fill's kind), else white.
    std::optional<Text::RGB> incoming;
    if (canvas && canvas->fill && canvas->fill->value) incoming = Text::colourFromHex(*canvas->fill->value);
    s.well = new pelorin::ui::ColorWell(incoming ? colourOf(*incoming) : QColor(Qt::white));
    s.well->setObjectName(QStringLiteral("colourWell"));
    s.well->setFixedSize(44, 24);
    s.transparentBox = new QCheckBox(QStringLiteral("Transparent"));
    s.transparentBox->setObjectName(QStringLiteral("transparent"));
    s.transparentBox->setChecked(canvas && canvas->fill && canvas->fill->kind == "transparent" &&
                                 format.supportsAlpha());
    s.transparentBox->setEnabled(format.supportsAlpha());
    s.transparent = s.transparentBox->isChecked();
    auto* fillLayout = new QHBoxLayout();
    fillLayout->setSpacing(8);
    fillLayout->addWidget(label(QStringLiteral("Padding fill:")));
    fillLayout->addWidget(s.well);
    fillLayout->addWidget(s.transparentBox);
    fillLayout->addStretch(1);
    s.fillRow = row(fillLayout, "fillRow");

    // Row 5: the fill note of a format without transparency.
    s.fillNote = note(format.supportsAlpha() ? QString() : QString::fromStdString(Text::fillNote(format.title())));
    s.fillNote->setObjectName(QStringLiteral("fillNote"));

    // Row 6: position.
    s.x = field(xText, "x");
    s.y = field(yText, "y");
    s.detect = button(QStringLiteral("Use Detected Subject"), "detect");
    auto* positionLayout = new QHBoxLayout();
    positionLayout->setSpacing(6);
    positionLayout->addWidget(label(QStringLiteral("Position:")));
    positionLayout->addWidget(s.x);
    positionLayout->addWidget(label(QStringLiteral(",")));
    positionLayout->addWidget(s.y);
    positionLayout->addWidget(s.detect);
    positionLayout->addStretch(1);
    s.positionRow = row(positionLayout, "positionRow");

    // While the subject is sought: a busy bar, what runs, and Stop.
    auto* busyBar = new pelorin::ui::BusyBar();
    busyBar->setObjectName(QStringLiteral("busyBar"));
    QLabel* busyText = label(QString::fromUtf8(Text::findingSubject));
    busyText->setObjectName(QStringLiteral("busyText"));
    s.stop = button(QStringLiteral("Stop"), "stop");
    auto* barLayout = new QHBoxLayout();
    barLayout->setSpacing(8);
    barLayout->addWidget(busyBar, 1);
    barLayout->addWidget(s.stop);
    auto* busyLayout = new QVBoxLayout();
    busyLayout->setSpacing(4);
    busyLayout->addWidget(busyText);
    busyLayout->addWidget(row(barLayout, "busyBarRow"));
    s.busyRow = row(busyLayout, "busyRow");
    s.busyRow->hide();

    // Rows 7 and 8: why framing cannot run here, and what a framing proposal is.
    s.unavailable = coloured(QString::fromStdString(s.unavailableReason.value_or(std::string())),
                             pelorin::ui::SystemColors::orange(), "unavailable");
    s.framingNote = note(QString::fromStdString(Text::framingNote()));
    s.framingNote->setObjectName(QStringLiteral("framingNote"));

    // Row 9: the two preview columns.
    auto column = [](const QString& caption, const char* name, QWidget*& boxOut) {
        auto* layout = new QVBoxLayout();
        layout->setSpacing(4);
        layout->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label(caption), 0, Qt::AlignHCenter);
        boxOut = new QWidget();
        boxOut->setObjectName(QLatin1String(name) + QStringLiteral("Box"));
        boxOut->setFixedSize(int(box), int(box));
        layout->addWidget(boxOut, 0, Qt::AlignHCenter);
        return row(layout, (std::string(name) + "Column").c_str());
    };
    s.cropColumn = column(QStringLiteral("Crop region"), "crop", s.cropBox);
    s.canvasColumn = column(QStringLiteral("Canvas"), "canvas", s.canvasBox);
    auto* previewLayout = new QHBoxLayout();
    previewLayout->setSpacing(20);
    previewLayout->addWidget(s.cropColumn);
    previewLayout->addWidget(s.canvasColumn);
    previewLayout->addStretch(1);
    s.previews = row(previewLayout, "previews");

    // Row 10: the error text.
    s.error = coloured(QString(), pelorin::ui::SystemColors::red(), "error");
    s.error->hide();

    // Row 11: the buttons.
    s.cancel = button(QStringLiteral("Cancel"), "cancel");
    s.confirm = button(QStringLiteral("Confirm"), "confirm");
    s.confirm->setDefault(true);
    auto* buttonLayout = new QHBoxLayout();
    buttonLayout->setSpacing(8);
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(s.cancel);
    buttonLayout->addWidget(s.confirm);
    QWidget* buttons = row(buttonLayout, "buttons");

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    // No alignment flags: the wrapping texts then get the height their width needs.
    for (QWidget* w :
         {static_cast<QWidget*>(title), static_cast<QWidget*>(s.mode), s.sizeRow, s.fillRow,
          static_cast<QWidget*>(s.fillNote), s.positionRow, s.busyRow, static_cast<QWidget*>(s.unavailable),
          static_cast<QWidget*>(s.framingNote), s.previews, static_cast<QWidget*>(s.error)}) {
        layout->addWidget(w);
    }
    pelorin::ui::pin(stack, sheet, buttons);

    // The actions of the ten controls.
    auto& actions = pelorin::ui::ActionBox::shared();
    std::weak_ptr<Session> weak = session;
    actions.connect(s.mode, &SegmentedControl::selectionChanged);
    actions.registerAction(s.mode, [session] {
        Session& s = *session;
        const int selected = s.mode->selectedSegment();
        // A detection asked for another mode is not this one's.
        s.abandonDetection();
        if (selected == 3) {
            frameOnSubject(session);
        } else if (selected == 2) {
            s.x->setText(QStringLiteral("0"));
            s.y->setText(QStringLiteral("0"));
        }
        refresh(s);
    });
    for (QLineEdit* f : {s.width, s.height, s.x, s.y}) {
        actions.connect(f, &QLineEdit::editingFinished);
        actions.registerAction(f, [session, f] {
            Session& s = *session;
            // A field shows its coordinate cut to whole pixels: left as shown (Tab passing through
            // it), it keeps the centre as it is.
            const std::string text = f->text().toStdString();
            if (f == s.x && text != Text::fieldText(s.centreX)) {
                if (auto cx = Text::centreCoordinate(text)) s.setCentre(*cx, s.centreY);
            } else if (f == s.y && text != Text::fieldText(s.centreY)) {
                if (auto cy = Text::centreCoordinate(text)) s.setCentre(s.centreX, *cy);
            }
            refresh(s);
        });
    }
    actions.connect(s.well, &pelorin::ui::ColorWell::colorPicked);
    actions.registerAction(s.well, [session] { refresh(*session); });
    actions.connect(s.transparentBox, &QCheckBox::toggled);
    actions.registerAction(s.transparentBox, [session] {
        Session& s = *session;
        s.transparent = s.transparentBox->isChecked() && s.format.supportsAlpha();
        refresh(s);
    });
    actions.wire(s.detect, [session] {
        if (!session->available()) return;
        // Nothing found changes nothing.
        detectSubject(session, [](Session& s, std::optional<Point> centre) {
            if (!centre) return;
            s.setCentre(centre->x, centre->y);
            s.writeCentre();
        });
        refresh(*session);
    });
    actions.wire(s.stop, [session] {
        Session& s = *session;
        s.abandonDetection();
        refresh(s);
    });
    actions.wire(s.cancel, [session] { finish(*session, false, std::nullopt, std::nullopt, false); });
    actions.wire(s.confirm, [session] { confirm(*session); });
    new CentreDrag(s.cropBox, weak);
    // Escape, the window manager and the parent going away end it like Cancel.
    s.closing = new SheetClosing(sheet, [weak] {
        if (auto locked = weak.lock()) finish(*locked, false, std::nullopt, std::nullopt, true);
    });

    if (initial == 3 && s.available() && !confirmedFraming) frameOnSubject(session);
    refresh(s);
    sheet->open();
    return sheet;
}

} // namespace CanvasPreviewSheet

} // namespace pelorin::subject::ui
