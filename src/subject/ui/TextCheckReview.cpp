/*
 * Builds the side-by-side review of flagged text regions and runs it as a modal alert.
 * presentTextReview gets the dialog from reviewAlert, which embeds comparisonView; that lays out
 * one row of two panels per region, with titles and texts filled in at once. A detached thread
 * then prepares both images and queues showImages back to the view, which finds each picture label
 * by object name and gives it its crop. Those names, made of side, kind and region index, must
 * therefore match between addPanel and showImages. A clicked extra button reaches
 * presentTextReview as a dynamic property of the dialog.
 */
#include "subject/ui/TextCheckReview.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/decoders/SourceProbe.h"
#include "subject/ui/DisplayImage.h"
#include "ui/DialogLifetime.h"
#include "ui/StyledText.h"
#include "ui/WheelGuard.h"

namespace pelorin::subject::ui::TextCheckReview {

namespace {

// With the tops below, these have to fit into rowHeight: the title ends at 10 + 22 = 32, the image
// at 36 + 134 = 170 and the text at 176 + 96 = 272, inside a row of 280.
constexpr int titleHeight = 22, imageHeight = 134, textHeight = 96;
// Row-relative tops of a panel's title, image and text (the rows are drawn top down).
constexpr int titleTop = 10, imageTop = 36, textTop = 176;
// In pixels of the image given to reviewCrop, before scaling to the panel; for an export decoded
// at reduced size these are pixels of the reduced image.
constexpr double cropMargin = 12;

// Prefix of a panel's object names; addPanel sets names with it and showImages looks them up with
// it.
const char* sideName(Side side) { return side == Side::source ? "source" : "export"; }

QLabel* label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default, so text that looks like markup would be rendered
    // instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The image a panel shows, cut around its box and scaled to fit the image frame either way.
QPixmap panelPixmap(const QImage& image, const Rect& box, qreal ratio) {
    const QImage crop = image.copy(reviewCrop(image.size(), box));
    // The frame in device pixels: at a ratio of 2, 264 × 134 becomes 528 × 268, and setting the
    // ratio on the pixmap brings it back to 264 × 134 on screen without losing sharpness.
    const QSize frame = QSize(panelWidth, imageHeight) * ratio;
    QPixmap pixmap = QPixmap::fromImage(crop.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void addMissing(QWidget* document, const QString& name, const QRect& frame) {
    QLabel* missing = label(noCounterpart(), document);
    missing->setObjectName(name);
    missing->setAlignment(Qt::AlignCenter);
    missing->setForegroundRole(QPalette::PlaceholderText);
    missing->setGeometry(frame);
    // Needed when showImages calls this: a child added to a parent that is already visible stays
    // hidden until it is shown.
    missing->show();
}

// The crops once both images are decoded; a side whose image could not be had says so.
void showImages(QScrollArea* view, const std::vector<TextCheck::TextRegion>& regions, const QImage& sourceImage,
                const QImage& exportImage) {
    QWidget* document = view->widget();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        for (const Side side : {Side::source, Side::exported}) {
            const QString suffix = QLatin1Char('.') + QString::number(i);
            const QString name = QLatin1String(sideName(side));
            auto* picture = document->findChild<QLabel*>(name + QStringLiteral(".image") + suffix);
            const std::optional<Rect> box = panelBox(regions[i], side);
            // Without a box, addPanel has already placed the "missing" label, so adding one here
            // would stack a second on top.
            if (!picture || !box) continue;
            const QImage& image = side == Side::source ? sourceImage : exportImage;
            // The region has a box but its image could not be had; the label takes the place of
            // the empty picture.
            if (image.isNull()) {
                addMissing(document, name + QStringLiteral(".missing") + suffix, picture->geometry());
                continue;
            }
            // Keeps the rectangle that was cut, in image pixels, readable on the label;
            // panelPixmap computes the same one.
            picture->setProperty("crop", reviewCrop(image.size(), *box));
            picture->setPixmap(panelPixmap(image, *box, document->devicePixelRatioF()));
        }
    }
    // Set once every panel has been handled, even if both images were null: it means the work is
    // finished, not that pictures are visible.
    view->setProperty("imagesShown", true);
}

// Decoding a large export takes seconds: it happens on a thread of its own, and the view is
// told afterwards unless it is gone by then.
void decodeInBackground(QScrollArea* view, std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                        const std::filesystem::path& exportPath, const std::vector<TextCheck::TextRegion>& regions) {
    // Shared by the worker thread and the view's destroyed handler, each holding a reference, so
    // it outlives whichever ends first. The lock guards the view pointer.
    struct Delivery {
        std::mutex lock;
        QScrollArea* view;
    };
    auto delivery = std::make_shared<Delivery>();
    delivery->view = view;
    // Destroying the view waits here while the worker is posting its result, then clears the
    // pointer so that a later finish posts nothing.
    QObject::connect(view, &QObject::destroyed, [delivery] {
        const std::lock_guard hold(delivery->lock);
        delivery->view = nullptr;
    });
    // The thread is detached and outlives this call, so it works on its own copies of the path and
    // the regions and shares ownership of the source.
    std::thread([delivery, source = std::move(source), orientation, exportPath, regions] {
        QImage sourceImage, exportImage;
        if (source) {
            if (const auto upright = TextCheck::uprightImage(*source, orientation))
                sourceImage = displayImage(*upright);
        }
        // An export of hundreds of megapixels is shown reduced (its boxes are fractions, so they
        // hold at any size), not held whole for two panels.
        constexpr int displaySide = 8192;
        // Both bounds stay 0 when the probe cannot read the export or its longer side is at most
        // displaySide.
        int boundWidth = 0, boundHeight = 0;
        const engine::SourceProbe probe = engine::SourceProbe::probe(exportPath);
        if (probe.readable && std::max(probe.width, probe.height) > displaySide) {
            // An export of 16384 × 8192 gives f = 0.5 and bounds of 8192 × 4096. The minimum of 1
            // keeps the short side of a very thin image from being truncated to 0.
            const double f = double(displaySide) / std::max(probe.width, probe.height);
            boundWidth = std::max(1, int(probe.width * f));
            boundHeight = std::max(1, int(probe.height * f));
        }
        if (const auto decoded = TextCheck::readBack(exportPath, boundWidth, boundHeight))
            exportImage = displayImage(*decoded);
        // Held until the call is posted; otherwise the view could be destroyed between the test
        // and the use of its pointer.
        const std::lock_guard hold(delivery->lock);
        if (!delivery->view) return;
        QScrollArea* view = delivery->view;
        // Widgets and pixmaps belong to the main thread, so the worker hands over only QImages. Qt
        // drops the queued call if the view is destroyed before it runs.
        QMetaObject::invokeMethod(
            view, [view, regions, sourceImage, exportImage] { showImages(view, regions, sourceImage, exportImage); },
            Qt::QueuedConnection);
    }).detach();
}

// Panels are placed by absolute geometry in the document, without a layout, so rowTop has to be
// added to every row-relative top.
void addPanel(QWidget* document, int rowTop, int index, Side side, const TextCheck::TextRegion& region) {
    const int x = side == Side::source ? sourcePanelX : exportPanelX;
    const QString suffix = QLatin1Char('.') + QString::number(index);
    const QString name = QLatin1String(sideName(side));

    QLabel* title = label(side == Side::source ? sourceTitle() : exportTitle(), document);
    title->setObjectName(name + QStringLiteral(".title") + suffix);
    title->setGeometry(x, rowTop + titleTop, panelWidth, titleHeight);

    const QRect imageFrame(x, rowTop + imageTop, panelWidth, imageHeight);
    auto* picture = new QLabel(document);
    picture->setObjectName(name + QStringLiteral(".image") + suffix);
    picture->setAlignment(Qt::AlignCenter);
    picture->setGeometry(imageFrame);
    // Whether a side has a counterpart is known from the region alone, so this is said at once
    // instead of after decoding.
    if (!panelBox(region, side)) addMissing(document, name + QStringLiteral(".missing") + suffix, imageFrame);

    auto* text = new QPlainTextEdit(document);
    text->setObjectName(name + QStringLiteral(".text") + suffix);
    text->setPlainText(panelText(region, side));
    text->setReadOnly(true);
    // Has to follow setReadOnly, which replaces the interaction flags with its own; the other way
    // round, selecting with the keyboard would be lost.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setGeometry(x, rowTop + textTop, panelWidth, textHeight);
}

// The review alert's button that was chosen, after the acknowledgement (0).
constexpr const char* chosenProperty = "chosenButton";

// The review alert answers its own button however it is closed.
class ReviewAlert : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // QDialog would reject on Escape; accepting ends the dialog as the acknowledgement does.
    // chosenProperty stays unset, so presentTextReview answers 0.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

} // namespace

// Like the wordings below, built on first use and kept, so the returned reference stays valid
// after the call.
const QString& sourceTitle() {
    static const QString s = QStringLiteral("Source");
    return s;
}
const QString& exportTitle() {
    static const QString s = QStringLiteral("Decoded export");
    return s;
}
const QString& noCounterpart() {
    static const QString s = QStringLiteral("No corresponding text detected");
    return s;
}
const QString& transcriptNotRecorded() {
    static const QString s = QStringLiteral("Literal transcript not recorded in this receipt");
    return s;
}
const QString& reviewMessage() {
    static const QString s = QStringLiteral("Possible text change - review");
    return s;
}
const QString& reviewInformative() {
    static const QString s = QStringLiteral(
        "AI-assisted text check. OCR found text regions that may differ after export. Review the source and "
        "decoded export side by side; this is a review prompt, not proof of a text match.");
    return s;
}
const QString& acknowledgeButton() {
    static const QString s = QString::fromUtf8("Acknowledge — not a preservation check");
    return s;
}

// The row count is capped at INT32_MAX / 280 = 7669584 so the product fits an int. One region
// gives 280, raised to 320; two give 560.
int documentHeight(std::size_t regions) {
    const std::size_t rows = std::min<std::size_t>(regions, std::size_t(INT32_MAX / rowHeight));
    return std::max(int(rows) * rowHeight, minimumDocumentHeight);
}

// For a comparison, an empty result means that this side has no counterpart; addPanel, showImages
// and panelText all decide by it.
std::optional<Rect> panelBox(const TextCheck::TextRegion& region, Side side) {
    if (!region.isComparison) return region.box;
    return side == Side::source ? region.sourceBox : region.exportBox;
}

// The side's own recorded text wins, even if it is empty or the side has no box. Next comes a
// plain region's shared text. A comparison without a transcript is told apart by its box: with
// one, the transcript was not recorded; without one, there is no counterpart.
QString panelText(const TextCheck::TextRegion& region, Side side) {
    const std::optional<std::string>& own = side == Side::source ? region.sourceText : region.exportText;
    if (own) return QString::fromStdString(*own);
    if (!region.isComparison) return QString::fromStdString(region.text);
    return panelBox(region, side) ? transcriptNotRecorded() : noCounterpart();
}

// The box counts y from the bottom and the image from the top, so the crop's top comes from 1 -
// maxY. For a 1000 × 500 image and a box spanning x 0.25 to 0.5 and y 0.5 to 0.75, the edges are
// left 238, right 512, top 113 and bottom 262, giving a 274 × 149 crop at (238, 113).
QRect reviewCrop(QSize size, const Rect& box) {
    const double w = size.width(), h = size.height();
    const QRect whole(QPoint(0, 0), size);
    if (size.isEmpty()) return whole;
    // Clamped in floating point first: a hand-edited receipt may hold any number.
    const double left = std::clamp(box.minX() * w - cropMargin, 0.0, w);
    const double right = std::clamp(box.maxX() * w + cropMargin, 0.0, w);
    const double top = std::clamp((1 - box.maxY()) * h - cropMargin, 0.0, h);
    const double bottom = std::clamp((1 - box.maxY()) * h + box.h * h + cropMargin, 0.0, h);
    // A box wholly outside the image has both edges clamped to the same border and ends here. The
    // negated form also holds when an edge is NaN, which a plain "right <= left" would let
    // through.
    if (!(right > left) || !(bottom > top)) return whole;
    // Rounding outward keeps partly covered pixels. The edges already lie within 0 and the image
    // size, so the casts fit and the rectangle stays inside.
    const int x0 = int(std::floor(left)), y0 = int(std::floor(top));
    const int x1 = int(std::ceil(right)), y1 = int(std::ceil(bottom));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QScrollArea* comparisonView(std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                            const std::filesystem::path& exportPath,
                            const std::vector<TextCheck::TextRegion>& regions) {
    // Created without a parent: the caller takes it over, as reviewAlert does by adding it to its
    // layout.
    auto* view = new QScrollArea();
    view->setObjectName(QStringLiteral("textComparison"));
    view->setFixedSize(viewWidth, viewHeight);
    view->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setWidgetResizable(false);

    auto* document = new QWidget();
    document->setObjectName(QStringLiteral("textComparisonDocument"));
    document->setFixedSize(documentWidth, documentHeight(regions.size()));
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const int rowTop = int(i) * rowHeight;
        addPanel(document, rowTop, int(i), Side::source, regions[i]);
        addPanel(document, rowTop, int(i), Side::exported, regions[i]);
    }
    // The view takes ownership of the document, and showImages later reaches the panels through
    // view->widget().
    view->setWidget(document);
    // Set before decoding starts, so the property reads false, not invalid, until showImages has
    // run.
    view->setProperty("imagesShown", false);
    decodeInBackground(view, std::move(source), orientation, exportPath, regions);
    return view;
}

QDialog* reviewAlert(std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                     const std::filesystem::path& exportPath, const std::vector<TextCheck::TextRegion>& regions,
                     QWidget* parent, const QStringList& moreButtons) {
    auto* alert = new ReviewAlert(parent);
    alert->setObjectName(QStringLiteral("textReviewAlert"));
    alert->setWindowTitle(QString());

    // The widgets made here without a parent become children of the alert once their layouts are
    // attached to it.
    auto* icon = new QLabel();
    icon->setObjectName(QStringLiteral("icon"));
    const int side = alert->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, alert);
    icon->setPixmap(alert->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, alert).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    QLabel* message = label(reviewMessage(), nullptr);
    message->setObjectName(QStringLiteral("message"));
    message->setFont(pelorin::ui::systemFont(13, QFont::Bold));
    QLabel* informative = label(reviewInformative(), nullptr);
    informative->setObjectName(QStringLiteral("informative"));
    informative->setWordWrap(true);
    informative->setFixedWidth(viewWidth);
    informative->setFont(pelorin::ui::systemFont(11));

    auto* acknowledge = new QPushButton(acknowledgeButton());
    acknowledge->setObjectName(QStringLiteral("acknowledge"));
    acknowledge->setDefault(true);
    QObject::connect(acknowledge, &QPushButton::clicked, alert, &QDialog::accept);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(acknowledge);
    for (int i = 0; i < moreButtons.size(); ++i) {
        auto* more = new QPushButton(moreButtons[i]);
        more->setObjectName(QStringLiteral("moreButton%1").arg(i));
        // Push buttons in a dialog are auto-default; left so, a focused extra button would become
        // the default and Enter would press it instead of the acknowledgement.
        more->setAutoDefault(false);
        QObject::connect(more, &QPushButton::clicked, alert, [alert, i] {
            // Set before accept(), because the answer is read once the dialog has finished.
            // Counted from 1, since 0 stands for the acknowledgement.
            alert->setProperty(chosenProperty, i + 1);
            alert->accept();
        });
        buttons->addWidget(more);
    }

    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    column->addWidget(message);
    column->addWidget(informative);
    // Decoding begins here, while the alert is still being built and before it is shown.
    QScrollArea* view = comparisonView(std::move(source), orientation, exportPath, regions);
    // The wheel over the heading, the buttons or the room around them scrolls the regions.
    pelorin::ui::scrollsItsWindow(view);
    column->addWidget(view);
    column->addSpacing(4);
    column->addLayout(buttons);

    auto* layout = new QHBoxLayout(alert);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(column);
    // Holds the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    acknowledge->setFocus();
    return alert;
}

int presentTextReview(const std::vector<TextCheck::TextRegion>& regions,
                      std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                      const std::filesystem::path& exportPath, QWidget* parent, const QStringList& moreButtons) {
    if (regions.empty()) return 0;
    QDialog* alert = reviewAlert(std::move(source), orientation, exportPath, regions, parent, moreButtons);
    // Modality takes effect when a window is shown, so it has to be set before show().
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    alert->show();
    alert->raise();
    alert->activateWindow();
    int chosen = 0;
    // The property exists only if an extra button was clicked; otherwise the invalid variant
    // converts to 0.
    pelorin::ui::runModal(alert, [&](QDialog& answered, int) { chosen = answered.property(chosenProperty).toInt(); });
    return chosen;
}

} // namespace pelorin::subject::ui::TextCheckReview
