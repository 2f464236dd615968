// The document window's widgets and where they sit: the toolbar, the preview pane with the tab
// strip, render strip, compare view and empty state, the inspector column and the status bar;
// their colours in light and dark; and the window's frame, saved as it moves and restored at the
// next launch. The wiring of these widgets is DocumentWindow.cpp's.
#include "window/ui/DocumentWindow.h"

#include "window/ui/DropView.h"

#include "platform/Settings.h"
#include "preview/CompareGeometry.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "preview/ui/RenderProgress.h"
#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/StyledText.h"
#include "ui/ViewLayer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelorin::window::ui {
namespace {

using pelorin::ui::AppColors;
using pelorin::ui::systemFont;

// The icon theme's icon, else one painted in the text colour.
QIcon themedIcon(const QString& name, const std::function<void(QPainter&, const QRectF&)>& fallback) {
    // The fallback draws in a 32 by 32 transparent pixmap, inside a rectangle running from 4 to 28
    // across and 6 to 26 down. The margin leaves room for the 2.2 wide pen, half of which falls
    // outside the path.
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QApplication::palette().color(QPalette::WindowText), 2.2);
    p.setPen(pen);
    fallback(p, QRectF(4, 6, 24, 20));
    return QIcon(pixmap);
}

} // namespace

// ---- the widgets

void DocumentWindow::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("PelorinToolbar"), this);
    // QMainWindow's saveState identifies toolbars by object name, and lookups with findChild use
    // it too, so keep it stable.
    toolbar_->setObjectName(QStringLiteral("PelorinToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // This action is what the main window's context menu offers for hiding the toolbar. Disabled,
    // it leaves the user no way to lose the toolbar from there.
    toolbar_->toggleViewAction()->setEnabled(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* open = toolbar_->addAction(themedIcon(QStringLiteral("document-open"),
                                                [](QPainter& p, const QRectF& r) {
                                                    p.drawRoundedRect(r.adjusted(0, 4, 0, 0), 2, 2);
                                                    p.drawLine(r.topLeft() + QPointF(0, 4),
                                                               r.topLeft() + QPointF(8, 4));
                                                }),
                                     QStringLiteral("Open"));
    open->setToolTip(QStringLiteral("Open a photo (Ctrl+O)"));
    open->setObjectName(QStringLiteral("open"));
    connect(open, &QAction::triggered, this, [this] { openDocument(); });
    auto* spacer = new QWidget(toolbar_);
    // The expanding spacer takes the free width and pushes the zoom popup and the two buttons to
    // the right edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    zoomPopup_ = new QComboBox(toolbar_);
    zoomPopup_->setObjectName(QStringLiteral("zoom"));
    zoomPopup_->setToolTip(QStringLiteral("Fit the whole photo, 100% output pixels, or zoom in and out"));
    // "Fit" must stay first, with the ladder after it in its own order: zoomChanged turns the
    // entry's index straight into a ladder position.
    zoomPopup_->addItem(QStringLiteral("Fit"));
    for (int step : preview::CompareGeometry::zoomLadder) zoomPopup_->addItem(QString::number(step) + QLatin1Char('%'));
    toolbar_->addWidget(zoomPopup_);
    compareButton_ = new QToolButton(toolbar_);
    compareButton_->setText(QStringLiteral("Compare"));
    compareButton_->setObjectName(QStringLiteral("compare"));
    compareButton_->setToolTip(QStringLiteral("Show the original beside the result"));
    toolbar_->addWidget(compareButton_);
    inspectorButton_ = new QToolButton(toolbar_);
    inspectorButton_->setText(QStringLiteral("Inspector"));
    inspectorButton_->setObjectName(QStringLiteral("inspector"));
    inspectorButton_->setToolTip(QStringLiteral("Show or hide the Upscale inspector"));
    toolbar_->addWidget(inspectorButton_);
    for (QToolButton* button : {compareButton_, inspectorButton_}) {
        button->setCheckable(true);
        // Both start checked to match the layout, where the inspector box is built at its full
        // width. toggleInspector takes its direction from this state.
        button->setChecked(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFont(systemFont(11));
    }
    // Without a theme icon, a frame split down the middle is drawn: the line sits at x = 16 in the
    // 32 pixel pixmap.
    compareButton_->setIcon(themedIcon(QStringLiteral("view-split-left-right"), [](QPainter& p, const QRectF& r) {
        p.drawRect(r);
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    }));
    compareButton_->setAccessibleName(QStringLiteral("Compare"));
    // The fallback's divider stands 7 in from the right edge, at x = 21, to suggest a narrow
    // column.
    inspectorButton_->setIcon(themedIcon(QStringLiteral("sidebar-show-right"), [](QPainter& p, const QRectF& r) {
        p.drawRect(r);
        p.drawLine(QPointF(r.right() - 7, r.top()), QPointF(r.right() - 7, r.bottom()));
    }));
    inspectorButton_->setAccessibleName(QStringLiteral("Inspector"));
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

// Builds the widgets from the outside in, then the layouts that place them. Creation order matters
// within the preview pane, because later siblings are stacked above earlier ones.
void DocumentWindow::buildContent() {
    dropView_ = new DropView(this);
    QPointer<DocumentWindow> weak(this);
    // Dropped files go to the session's open, and a drop that arrives after the window is gone is
    // ignored.
    dropView_->onDrop = [weak](const std::vector<std::filesystem::path>& paths) {
        if (weak) weak->session_->open(paths);
    };
    // The main window takes ownership of the drop view here. Everything below is laid out inside
    // it, so it spans the preview, the inspector and the status bar.
    setCentralWidget(dropView_);

    previewPane_ = new QWidget(dropView_);
    pelorin::ui::bindLayerColours(previewPane_, &AppColors::canvas(), nullptr);
    tabStrip_ = new TabStripView(previewPane_);
    // No height and hidden until there are tabs to show, so the first grid row takes no room at
    // the start.
    tabStrip_->setFixedHeight(0);
    tabStrip_->hide();
    renderStrip_ = new preview::ui::RenderProgressStrip(previewPane_);
    renderStrip_->setFixedHeight(58);
    compareView_ = new preview::ui::CompareView();
    scrollView_ = new QScrollArea(previewPane_);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pelorin::ui::bindLayerColours(scrollView_->viewport(), &AppColors::canvas(), nullptr);
    compareView_->placeIn(scrollView_);
    caption_ = new QLabel(previewPane_);
    caption_->setFont(systemFont(11));
    caption_->setAlignment(Qt::AlignHCenter);
    // Plain text keeps characters such as < or & in a caption as they are; the label's automatic
    // mode could take them for markup.
    caption_->setTextFormat(Qt::PlainText);

    emptyBox_ = new QWidget(previewPane_);
    auto* emptyLayout = new QVBoxLayout(emptyBox_);
    emptyLayout->setSpacing(10);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    auto* mark = new QLabel(emptyBox_);
    const qreal dpr = devicePixelRatioF();
    // The size is in logical pixels and the ratio is passed along, so on a screen with a ratio of
    // 2 the mark is rendered at 112 by 112 and still fills 56 by 56.
    mark->setPixmap(pelorin::ui::Brand::mark(56, pelorin::ui::Brand::markGlyph()).pixmap(QSize(56, 56), dpr));
    mark->setFixedSize(56, 56);
    emptyLayout->addWidget(mark, 0, Qt::AlignHCenter);
    emptyTitle_ = new QLabel(QStringLiteral("Drop a photo here"), emptyBox_);
    emptyTitle_->setFont(systemFont(17, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyBody_ =
        new QLabel(QStringLiteral("or choose Open. Each photo opens in its own tab. JPEG, PNG, TIFF, HEIC and WebP."),
                   emptyBox_);
    emptyBody_->setFont(systemFont(13));
    emptyBody_->setWordWrap(true);
    emptyBody_->setAlignment(Qt::AlignHCenter);
    // A word-wrapped label's height depends on its width. Fixing the width settles where the lines
    // break and lets the centred box find its height.
    emptyBody_->setFixedWidth(320);
    emptyLayout->addWidget(emptyBody_, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(8);
    openButton_ = new QPushButton(QStringLiteral("Open\u2026"), emptyBox_);
    connect(openButton_, &QPushButton::clicked, this, [this] { openDocument(); });
    emptyLayout->addWidget(openButton_, 0, Qt::AlignHCenter);

    // Rows 0, 2, 4 and 6 hold the tab strip, render strip, photo and caption; rows 1, 3 and 5 are
    // gaps. With the tab strip at zero height, the fixed parts take 14 + 58 + 10 + 12 + 22 = 116
    // pixels plus the caption, and the photo gets the rest.
    auto* grid = new QGridLayout(previewPane_);
    grid->setContentsMargins(0, 0, 0, 22);
    grid->setSpacing(0);
    grid->addWidget(tabStrip_, 0, 0, 1, 3);
    grid->setRowMinimumHeight(1, 14);
    grid->addWidget(renderStrip_, 2, 0, 1, 3);
    grid->setColumnMinimumWidth(0, 24);
    grid->setColumnMinimumWidth(2, 24);
    grid->setRowMinimumHeight(3, 10);
    auto* scrollRow = new QHBoxLayout();
    // Adds 8 to the 24 of the outer columns, so the photo stays at least 32 from either side,
    // while the strips and the caption span the full width.
    scrollRow->setContentsMargins(8, 0, 8, 0);
    scrollRow->addWidget(scrollView_);
    grid->addLayout(scrollRow, 4, 1);
    // The only row with a stretch, so extra window height goes to the photo and the gaps keep
    // their size.
    grid->setRowStretch(4, 1);
    grid->setRowMinimumHeight(5, 12);
    grid->addWidget(caption_, 6, 0, 1, 3, Qt::AlignHCenter);
    // Spans rows 1 to 6, the same cells as the render strip, photo and caption, which QGridLayout
    // allows. The box was created after them, so it lies on top when shown.
    grid->addWidget(emptyBox_, 1, 0, 6, 3, Qt::AlignCenter);

    // An ordinary widget at the foot of the drop view, not QMainWindow's own status bar. Of its 24
    // pixels the hairline takes 1 and the text row the other 23.
    auto* statusBar = new QWidget(dropView_);
    statusBar->setFixedHeight(24);
    pelorin::ui::bindLayerColours(statusBar, &AppColors::statusBar(), nullptr);
    auto* hairline = new QWidget(statusBar);
    pelorin::ui::bindLayerColours(hairline, &AppColors::hairline(), nullptr);
    hairline->setFixedHeight(1);
    statusLeft_ = new QLabel(QStringLiteral("All processing on this computer \u2014 your photos stay on it"),
                             statusBar);
    statusLeft_->setFont(systemFont(11));
    auto* statusLayout = new QVBoxLayout(statusBar);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    statusLayout->addWidget(hairline);
    auto* statusRow = new QHBoxLayout();
    statusRow->setContentsMargins(14, 0, 14, 0);
    statusRow->addWidget(statusLeft_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    statusLayout->addLayout(statusRow, 1);

    inspectorBox_ = new QWidget(dropView_);
    pelorin::ui::ViewLayer::ensure(inspectorBox_);
    // Must equal inspectorColumnWidth in DocumentWindowCommands.cpp, which is the width
    // toggleInspector opens the column to.
    inspectorBox_->setFixedWidth(280);
    inspector_ = new preview::ui::InspectorView(inspectorBox_);
    // The view keeps its full width and stays left-aligned while toggleInspector narrows the box
    // around it. The column is therefore covered from the right as it closes, and its controls
    // aren't squeezed or laid out again at each step.
    inspector_->setFixedWidth(280);
    auto* boxLayout = new QHBoxLayout(inspectorBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(inspector_, 0, Qt::AlignLeft);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The preview has the stretch and the inspector has none, so the width the column gives up
    // while closing goes to the preview.
    body->addWidget(previewPane_, 1);
    body->addWidget(inspectorBox_, 0);
    auto* root = new QVBoxLayout(dropView_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(body, 1);
    root->addWidget(statusBar);
    // Has to come last, since it needs the caption, the status text and the empty state's body to
    // exist.
    applyColours();
}

// Resolves the colours against the window's present appearance and stores plain values in the
// palettes. They don't follow a switch between light and dark by themselves, so this must run
// again after one.
void DocumentWindow::applyColours() {
    QPalette p = caption_->palette();
    p.setColor(QPalette::WindowText, AppColors::secondaryText().resolve(this));
    caption_->setPalette(p);
    // The status text takes the caption's whole palette, so the two share more than the text
    // colour set above.
    statusLeft_->setPalette(p);
    QPalette note = emptyBody_->palette();
    note.setColor(QPalette::WindowText, AppColors::noteText().resolve(this));
    emptyBody_->setPalette(note);
}

// ---- the frame

void DocumentWindow::restoreFrame() {
    auto settings = platform::Settings::standard();
    if (auto bytes = settings->dataValue("PelorinMain")) {
        // Wayland keeps only the size of a restored frame.
        restoreGeometry(
            QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    }
    // Set even when nothing was stored, as on a first launch; otherwise saveFrame would go on
    // refusing and no frame would ever be kept. It comes after restoreGeometry, so the move and
    // resize events sent during the restore don't write the frame back.
    frameRestored_ = true;
}

void DocumentWindow::saveFrame() {
    // Building and laying out the window also moves and resizes it. Those early frames must not
    // replace the stored one before restoreFrame has read it, and a hidden window's frame isn't
    // one the user chose.
    if (!frameRestored_ || !isVisible()) return;
    const QByteArray bytes = saveGeometry();
    // The key must be the one restoreFrame reads. The bytes are Qt's own geometry format, stored
    // as they are and handed back to restoreGeometry unchanged.
    platform::Settings::standard()->setData("PelorinMain", std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void DocumentWindow::moveEvent(QMoveEvent* event) {
    // The base class handles the event first, and the frame is saved after it. This runs for each
    // move event, so a drag saves many times and the last one stands.
    QMainWindow::moveEvent(event);
    saveFrame();
}

void DocumentWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    saveFrame();
}

} // namespace pelorin::window::ui
