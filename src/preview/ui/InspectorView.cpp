/*
 * Builds the inspector panel and translates between its controls and the size, method, strength,
 * format and profile values they stand for. A user's action arrives as a Qt signal, passes through
 * a handler that brings the dependent controls up to date, and ends in a callback if one is set.
 * The setters go the other way: they fill in the controls and do not call those callbacks
 * themselves. refresh reads the controls back, combines them with the source photo, and shows the
 * resulting size text and warning. It also stores whether the size is valid, which
 * setControlsEnabled needs for the export button.
 */
#include "preview/ui/InspectorView.h"

#include "engine/AIDetailWording.h"
#include "preview/SizeModeMenu.h"
#include "preview/ui/InspectorLayout.h"
#include "preview/ui/SizeModePopup.h"
#include "ui/AppColors.h"
#include "ui/SegmentedControl.h"
#include "ui/StyledText.h"
#include "ui/SystemColors.h"
#include "ui/ViewLayer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>

namespace pelorin::preview::ui {

namespace {

using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;
using pelorin::ui::AppColor;
using pelorin::ui::AppColors;
using pelorin::ui::systemFont;

// The enlarge-only refusal is shown in the system orange.
const AppColor& sizeProblemOrange() { return pelorin::ui::SystemColors::orange(); }

// The order is that of the segments in methodControl_: a segment's index is used directly as an
// index here, and the clamps to 0..2 in method and methodChanged depend on there being three
// entries.
const std::array<ResampleMethod, 3> methods = {ResampleMethod::exact, ResampleMethod::clarity,
                                               ResampleMethod::estimate};

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Plain text is set explicitly, as QLabel would otherwise guess from the content and could render
// a string that looks like markup as rich text.
QLabel* label(const QString& content, qreal points, QFont::Weight weight = QFont::Normal, bool wrap = false) {
    auto* l = new QLabel(content);
    l->setTextFormat(Qt::PlainText);
    l->setFont(systemFont(points, weight));
    l->setWordWrap(wrap);
    return l;
}

QWidget* hairline() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    pelorin::ui::bindLayerColours(line, &AppColors::hairline(), nullptr);
    return line;
}

// A check box whose title wraps onto as many lines as the panel's width needs (a long colour
// profile name) instead of widening the panel or being cut; the box stands by the first line. The
// title is shown as written ("&" is no mnemonic) and is what assistive technology reads.
class WrappingCheckBox : public QCheckBox {
public:
    // A layout asks for heightForWidth only when the size policy carries this flag, so overriding
    // the method alone would not make the title wrap onto enough height.
    explicit WrappingCheckBox(const QString& title) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setTitle(title);
    }
    // Keeps the title twice: the base class's text, with "&" made literal, and shown_, which is
    // what gets measured and painted. Both must change together, so a new title goes through here
    // and not through setText.
    void setTitle(const QString& title) {
        setText(pelorin::ui::literalTitle(title));
        // A name in brackets moves to the next line whole: "Keep colour profile" over "(embedded profile)".
        shown_ = title;
        // Spaces between brackets become no-break spaces, which word wrapping does not break at.
        // Spaces outside the brackets stay as they are, so the line can still break just before
        // "(".
        bool bracketed = false;
        for (QChar& c : shown_) {
            if (c == QLatin1Char('(')) bracketed = true;
            else if (c == QLatin1Char(')')) bracketed = false;
            else if (bracketed && c == QLatin1Char(' ')) c = QChar(0x00A0);
        }
        // A new title may need another number of lines, so the layout has to ask for the size
        // again; the repaint is requested separately because the size may turn out the same.
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    // The title gets what is left after the box and its spacing, but at least 1 pixel, so a very
    // narrow width never asks for a wrap at zero or less.
    int heightForWidth(int width) const override { return sizeFor(std::max(1, width - chromeWidth())).height(); }
    QSize minimumSizeHint() const override {
        // The title's longest word beside the box: narrower, a word would be cut.
        int longest = 1;
        // Splitting at ordinary spaces counts a bracketed name as a single word, since setTitle
        // replaced the spaces inside it; the minimum width therefore has room for the whole name.
        for (const QString& word : shown_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            longest = std::max(longest, fontMetrics().horizontalAdvance(word));
        return sizeFor(longest);
    }

protected:
    // Paints the box and the title separately, because the box is placed within the first line
    // while the title takes the full height.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style should not draw or measure the base class's text here; the title is drawn from
        // shown_ below.
        option.text.clear();
        // The box centred on the first line, as on a check box of one line.
        QStyleOptionButton line = option;
        // With a rectangle one line high, the style's own centring puts the box beside the first
        // line however tall the widget is.
        line.rect = QRect(0, 0, width(), oneLineHeight());
        QStyleOptionButton box = option;
        box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &line, this);
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
        const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &line, this);
        // The width is worked out exactly as in heightForWidth, so the text wraps at the same
        // places when painted as when measured. Changing one without the other could cut off the
        // last line.
        const QRect room(contents.left(), 0, std::max(1, width() - chromeWidth()), height());
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
        painter.drawItemText(room, flags, palette(), isEnabled(), shown_, QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // The focus frame follows the text as wrapped, not the whole room, with one pixel
            // added on the left and on the right.
            focus.rect = fontMetrics().boundingRect(room, flags, shown_).adjusted(-1, 0, 1, 0);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

private:
    // The check box's size around a title of `text`, as the style sizes one.
    QSize around(QSize text) const {
        // Leaves the margins and the size of the box to the style, so the measurements follow the
        // desktop's theme. chromeWidth gets the fixed part by asking for a title of zero width.
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->sizeFromContents(QStyle::CT_CheckBox, &option, text, this);
    }
    // Around the title wrapped at `textWidth`.
    QSize sizeFor(int textWidth) const {
        // The height of 1 << 20 is just a bound too large to matter: the width alone decides how
        // the text wraps.
        const QRect block = fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, shown_);
        return around({textWidth, block.height()});
    }
    // What the box, its spacing and the label's margins take from the width.
    int chromeWidth() const { return around({0, fontMetrics().height()}).width(); }
    int oneLineHeight() const { return around({0, fontMetrics().height()}).height(); }

    // Differs from text() in its no-break spaces and in not having "&" escaped.
    QString shown_; // the title as drawn
};

// Makes a section's container, hands it back through `host` and returns its layout for filling.
// The container has no parent until the caller adds it to another layout.
QVBoxLayout* section(QWidget*& host, int spacing = 8) {
    host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Changes only the text colour in a copy of the label's palette, so its other colours stay as they
// were.
void setLabelColour(QLabel* l, const QColor& colour) {
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
}

} // namespace

InspectorView::InspectorView(QWidget* parent) : QWidget(parent) { build(); }

// Creates the controls first, then arranges them, and connects their signals last, so the starting
// values set on the way do not reach the handlers. Several steps call the class's own setters,
// which touch more than one control; each such call has to come after the controls it uses have
// been created.
void InspectorView::build() {
    // ---- Method
    QStringList methodTitles;
    for (ResampleMethod m : methods) methodTitles << text(m.title());
    methodControl_ = new pelorin::ui::SegmentedControl(QStringLiteral("inspectorMethod"), methodTitles,
                                                       {.accessibleName = QStringLiteral("Method"), .fill = true});
    methodNote_ = label({}, 11, QFont::Normal, true);
    namespace wording = engine::EstimatePresentation;
    strengthTitle_ = label(QString::fromUtf8(wording::strengthTitle), 11, QFont::Medium);
    strengthTitle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    strengthValue_ = label({}, 11);
    strengthValue_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    strengthSlider_ = new QSlider(Qt::Horizontal);
    // The slider works in whole percent; strengths elsewhere in the class are fractions, so 0.5 is
    // position 50.
    strengthSlider_->setRange(0, 100);
    strengthSlider_->setValue(50);
    strengthSlider_->setAccessibleName(QString::fromUtf8(wording::strengthAccessibleName));
    strengthNote_ = label(QString::fromUtf8(wording::strengthHelp), 11, QFont::Normal, true);
    estimateSettings_ = label(QString::fromUtf8(wording::settingsText), 10, QFont::Normal, true);

    // ---- Size
    QStringList quickTitles;
    for (SizeMode m : SizeModeMenu::quickModes) quickTitles << text(m.title());
    scaleControl_ = new pelorin::ui::SegmentedControl(QStringLiteral("inspectorScale"), quickTitles,
                                                      {.accessibleName = QStringLiteral("Enlarge by"), .fill = true});
    exactSizePopup_ = new QComboBox;
    // Pop-ups take the panel's width; they never widen it.
    exactSizePopup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    exactSizePopup_->setMinimumContentsLength(8);
    exactSizePopup_->setAccessibleName(QStringLiteral("Exact size"));
    sizeExplanation_ = label({}, 11, QFont::Normal, true);
    sizeValueField_ = new QLineEdit;
    sizeValueField_->setFont(systemFont(12));
    sizeValueField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sizeUnitLabel_ = label(QStringLiteral("px"), 11);
    sizeValueRow_ = new QWidget;
    auto* valueLayout = new QHBoxLayout(sizeValueRow_);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    valueLayout->setSpacing(6);
    valueLayout->addWidget(sizeValueField_);
    valueLayout->addWidget(sizeUnitLabel_);
    boxWidthField_ = new QLineEdit;
    boxHeightField_ = new QLineEdit;
    boxWidthField_->setAccessibleName(QStringLiteral("Bounding-box width in pixels"));
    boxHeightField_->setAccessibleName(QStringLiteral("Bounding-box height in pixels"));
    for (QLineEdit* field : {boxWidthField_, boxHeightField_}) {
        field->setFont(systemFont(12));
        field->setMinimumWidth(72);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    boxTimesLabel_ = label(QStringLiteral("×"), 11);
    boxUnitLabel_ = label(QStringLiteral("px"), 11);
    boxRow_ = new QWidget;
    auto* boxLayout = new QHBoxLayout(boxRow_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(boxWidthField_);
    boxLayout->addWidget(boxTimesLabel_);
    boxLayout->addWidget(boxHeightField_);
    boxLayout->addWidget(boxUnitLabel_);
    boxNote_ = label(QStringLiteral("Fits within width × height, preserving aspect ratio."), 11, QFont::Normal, true);
    dimsLabel_ = label({}, 11, QFont::Normal, true);
    exceptionLabel_ = label({}, 11, QFont::Medium, true);

    // ---- Output
    formatPopup_ = new QComboBox;
    formatPopup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    formatPopup_->setMinimumContentsLength(8);
    formatPopup_->addItem(QStringLiteral("Format: Same as source"));
    // The separator takes up an index of its own: "Same as source" is 0, the separator 1, and the
    // first real format 2. selectedFormat and selectFormat rely on this offset of 2.
    formatPopup_->insertSeparator(1);
    for (ExportFormat f : ExportFormat::menuFormats())
        formatPopup_->addItem(QStringLiteral("Format: ") + text(f.title()));
    formatPopup_->setCurrentIndex(0);
    // The pointer must go on holding a WrappingCheckBox, as refresh casts it back to that type
    // without a check.
    keepProfileCheck_ = new WrappingCheckBox(text(InspectorSummary::keepProfileTitle));
    keepProfileCheck_->setChecked(true);
    stripGPSCheck_ = new QCheckBox(QStringLiteral("Strip GPS location"));
    stripGPSCheck_->setChecked(true);
    settingsButton_ = new QPushButton;
    canvasButton_ = new QPushButton(QStringLiteral("Canvas…"));
    for (QPushButton* b : {settingsButton_, canvasButton_}) b->setFont(systemFont(11));
    exportButton_ = new QPushButton(QStringLiteral("Export Full Resolution…"));
    exportButton_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    exportButton_->setShortcut(QKeySequence(Qt::Key_Return));

    // ---- the panel
    auto* header = new QWidget;
    header->setFixedHeight(36);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    headerLayout->addWidget(label(QStringLiteral("Upscale"), 13, QFont::DemiBold));

    strengthBlock_ = new QWidget;
    auto* strengthLayout = new QVBoxLayout(strengthBlock_);
    strengthLayout->setContentsMargins(0, 0, 0, 0);
    strengthLayout->setSpacing(4);
    auto* strengthRow = new QHBoxLayout;
    strengthRow->setSpacing(6);
    strengthRow->addWidget(strengthTitle_);
    strengthRow->addStretch(1);
    strengthRow->addWidget(strengthValue_);
    strengthLayout->addLayout(strengthRow);
    strengthLayout->addWidget(strengthSlider_);
    strengthLayout->addWidget(strengthNote_);
    // Fills in the value label as well as the slider, so the label is not empty before the first
    // change.
    setEstimateStrength(0.5);

    // Remembers each title in sectionTitles_, which is how applyColours finds them again when the
    // palette changes.
    auto sectionTitle = [this](const QString& title) {
        QLabel* l = label(title, 11, QFont::DemiBold);
        sectionTitles_.push_back(l);
        return l;
    };
    QWidget* methodSection = nullptr;
    QVBoxLayout* m = section(methodSection);
    m->addWidget(sectionTitle(QStringLiteral("Method")), 0, Qt::AlignLeft);
    m->addWidget(methodControl_);
    m->addWidget(methodNote_);
    m->addWidget(strengthBlock_);
    m->addWidget(estimateSettings_);
    // Comes after the blocks have been added to the section, since showing a widget that has no
    // parent would open it as a window of its own.
    setMethod(ResampleMethod::estimate);

    selectQuickSegment(1);
    // Has to run before updateSizeVisibility below, because sizeMode looks in this pop-up first.
    SizeModePopup::populateExactSize(exactSizePopup_, previousMode_);
    QWidget* sizeSection = nullptr;
    QVBoxLayout* s = section(sizeSection);
    s->addWidget(sectionTitle(QStringLiteral("Size")), 0, Qt::AlignLeft);
    // The casts give the list a single element type, which a loop over braces needs; the two rows
    // are plain QWidget pointers already.
    for (QWidget* w : {static_cast<QWidget*>(scaleControl_), static_cast<QWidget*>(exactSizePopup_),
                       static_cast<QWidget*>(sizeExplanation_), sizeValueRow_, boxRow_, static_cast<QWidget*>(boxNote_),
                       static_cast<QWidget*>(dimsLabel_), static_cast<QWidget*>(exceptionLabel_)})
        s->addWidget(w);
    // Stays hidden until refresh has an exception to show.
    exceptionLabel_->hide();

    // There is no source yet, so "Same as source" counts as PNG in the button's first title.
    updateSettingsButtonTitle();
    QWidget* outputSection = nullptr;
    QVBoxLayout* o = section(outputSection);
    o->addWidget(sectionTitle(QStringLiteral("Output")), 0, Qt::AlignLeft);
    o->addWidget(formatPopup_);
    o->addWidget(keepProfileCheck_);
    o->addWidget(stripGPSCheck_);
    // The button is measured against the check box above it, so both need to exist by now, and the
    // button needs its final font, since its size hint depends on it.
    o->addWidget(InspectorLayout::alignedRow(settingsButton_, keepProfileCheck_));
    o->addSpacing(4); // 12 after the settings row instead of 8
    o->addWidget(InspectorLayout::alignedRow(canvasButton_, keepProfileCheck_));

    auto* previewExportRow = new QWidget;
    auto* exportLayout = new QHBoxLayout(previewExportRow);
    const QMargins exportInsets = InspectorLayout::alignmentInsets(exportButton_);
    const QMargins popupInsets = InspectorLayout::alignmentInsets(formatPopup_);
    exportLayout->setContentsMargins(InspectorLayout::leadingBezelCompensation(exportInsets, popupInsets), 0,
                                     InspectorLayout::trailingBezelCompensation(exportInsets, popupInsets), 0);
    exportLayout->addWidget(exportButton_);

    auto* sections = new QWidget;
    auto* sectionsLayout = new QVBoxLayout(sections);
    sectionsLayout->setContentsMargins(16, 14, 16, 0);
    sectionsLayout->setSpacing(12);
    sectionsLayout->addWidget(methodSection);
    sectionsLayout->addWidget(hairline());
    sectionsLayout->addWidget(sizeSection);
    sectionsLayout->addWidget(hairline());
    sectionsLayout->addWidget(outputSection);

    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 16, 16, 16);
    bottomLayout->setSpacing(16);
    bottomLayout->addWidget(previewExportRow);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(header);
    contentLayout->addWidget(hairline());
    contentLayout->addWidget(sections);
    // Takes up the spare height of a tall panel, so the sections stay together at the top.
    contentLayout->addStretch(1);

    // As wide as the clip view and at least as high; Export sits under it, always in view (the
    // sections scroll on a short panel, the button does not).
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll_->setWidget(content);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(scroll_);
    root->addWidget(bottom);
    // Belongs to no layout, because it lies over the panel's left edge without taking up room;
    // resizeEvent gives it its place.
    edgeHairline_ = new QWidget(this);
    pelorin::ui::bindLayerColours(edgeHairline_, &AppColors::hairline(), nullptr);
    edgeHairline_->raise();

    // applyColours walks this list, so it is filled just before the first call. A new label in the
    // secondary colour has to be added here to follow palette changes.
    secondaryLabels_ = {methodNote_,    strengthValue_, strengthNote_, sizeExplanation_, sizeUnitLabel_,
                        boxTimesLabel_, boxUnitLabel_,  boxNote_,      dimsLabel_};
    applyColours();
    updateSizeVisibility();

    // ---- user actions
    connect(methodControl_, &pelorin::ui::SegmentedControl::selectionChanged, this,
            [this](int id) { methodChanged(id); });
    connect(scaleControl_, &pelorin::ui::SegmentedControl::selectionChanged, this,
            [this](int id) { scaleChanged(id); });
    // QComboBox sends activated only for a choice made by the user, so selecting an entry from
    // code, as setSize does, does not come back through the handler.
    connect(exactSizePopup_, &QComboBox::activated, this, [this](int) { exactSizeChanged(); });
    connect(formatPopup_, &QComboBox::activated, this, [this](int) { formatChanged(); });
    for (QLineEdit* field : {sizeValueField_, boxWidthField_, boxHeightField_}) {
        // textEdited is sent for typing but not for setText or clear, so fields filled in from
        // code are not reported as edits.
        connect(field, &QLineEdit::textEdited, this, [this](const QString&) {
            if (onSizeChanged) onSizeChanged();
        });
    }
    // clicked, unlike toggled, is not sent by setChecked, so only the user's own change is
    // reported.
    connect(keepProfileCheck_, &QCheckBox::clicked, this, [this](bool on) {
        if (onKeepProfile) onKeepProfile(on);
    });
    connect(stripGPSCheck_, &QCheckBox::clicked, this, [this](bool on) {
        if (onStripGPS) onStripGPS(on);
    });
    connect(settingsButton_, &QPushButton::clicked, this, [this] {
        if (onSettings) onSettings();
    });
    connect(canvasButton_, &QPushButton::clicked, this, [this] {
        if (onCanvas) onCanvas();
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        if (onExport) onExport();
    });
    // The label follows a drag; the strength is reported when the slider is let go, or at once for
    // a key or a click on the track.
    connect(strengthSlider_, &QSlider::sliderMoved, this, [this](int value) {
        strengthValue_->setText(QString::fromStdString(
            engine::EstimatePresentation::strengthLabel(InspectorSummary::strengthFromSlider(value))));
    });
    // A key pressed at the end of the range leaves the flag set, since no valueChanged follows.
    // Clearing it here keeps the next drag from being reported on its first movement.
    connect(strengthSlider_, &QSlider::sliderPressed, this, [this] { pendingSliderAction_ = false; });
    connect(strengthSlider_, &QSlider::sliderReleased, this, [this] { strengthFromUser(); });
    // Qt sends this before the value changes. A drag triggers SliderMove, which is left out; a key
    // or page step sets the flag, and the valueChanged that follows reports the strength and
    // clears it.
    connect(strengthSlider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            pendingSliderAction_ = true;
    });
    connect(strengthSlider_, &QSlider::valueChanged, this, [this](int) {
        // Reached for every step of a drag as well, where the flag is clear and sliderReleased
        // does the reporting.
        if (!pendingSliderAction_) return;
        pendingSliderAction_ = false;
        strengthFromUser();
    });
}

// Label palettes hold resolved colours, not references to the theme, so they have to be set again
// after every change of palette or style. The exception label is skipped until refresh has given
// it a tone.
void InspectorView::applyColours() {
    for (QLabel* l : sectionTitles_) setLabelColour(l, AppColors::sectionTitle().resolve(this));
    for (QLabel* l : secondaryLabels_) setLabelColour(l, AppColors::secondaryText().resolve(this));
    if (exceptionTone_) setLabelColour(exceptionLabel_, exceptionColour());
}

// Before there is a tone, returns the colour the label already has.
QColor InspectorView::exceptionColour() const {
    if (!exceptionTone_) return exceptionLabel_->palette().color(QPalette::WindowText);
    return *exceptionTone_ == InspectorSummary::Tone::orange ? sizeProblemOrange().resolve(this)
                                                             : AppColors::noteText().resolve(this);
}

void InspectorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Setting the labels' palettes sends the event to the labels and not to this widget, so
    // recolouring does not lead back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
        pelorin::ui::refreshLayerColours(this);
    }
}

void InspectorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // One pixel wide over the full height; raised again so that it stays above the scroll area.
    edgeHairline_->setGeometry(0, 0, 1, height());
    edgeHairline_->raise();
}

// ---- size

// None is chosen (index -1) for an exact size.
void InspectorView::selectQuickSegment(int index) { scaleControl_->setSelectedSegment(index); }

// Gives the segment index of a mode, or -1 when it is not among the quick ones.
static int quickPosition(SizeMode mode) {
    for (std::size_t i = 0; i < SizeModeMenu::quickModes.size(); ++i)
        if (SizeModeMenu::quickModes[i] == mode) return int(i);
    return -1;
}

// Takes the mode from sizeMode(), so the pop-up and the segments must already show the new choice
// when this is called.
void InspectorView::updateSizeVisibility() {
    const SizeMode mode = sizeMode();
    sizeValueRow_->setVisible(mode.takesSingleValue());
    boxRow_->setVisible(mode.takesBoundingBox());
    boxNote_->setVisible(mode.takesBoundingBox());
    sizeUnitLabel_->setText(text(mode.unit()));
    sizeExplanation_->setText(text(mode.explanation()));
}

void InspectorView::scaleChanged(int index) {
    // An index outside the three quick modes, such as -1 for no selection, changes nothing.
    if (index < 0 || index > 2) return;
    lastQuickMode_ = SizeModeMenu::quickModes[std::size_t(index)];
    // sizeMode asks the pop-up before the segments, so it has to be brought in line first; an
    // exact size left chosen there would win over the segment just clicked.
    SizeModePopup::selectExactSize(lastQuickMode_, exactSizePopup_);
    finishSizeModeChange(lastQuickMode_);
}

void InspectorView::exactSizeChanged() {
    // Choosing an exact size clears the segments, so the two controls do not show different modes.
    if (auto mode = SizeModePopup::selectedMode(exactSizePopup_)) {
        selectQuickSegment(-1);
        finishSizeModeChange(*mode);
        return;
    }
    // An entry that stands for no exact size returns to the last quick mode. If that mode has no
    // segment, the second one is selected.
    const int position = quickPosition(lastQuickMode_);
    selectQuickSegment(position < 0 ? 1 : position);
    finishSizeModeChange(lastQuickMode_);
}

void InspectorView::finishSizeModeChange(SizeMode mode) {
    // A number typed for one unit means something else in another: 3000 entered as pixels is
    // dropped when the unit changes, but kept between two modes that share a unit. The comparison
    // needs the old previousMode_, so it comes before the assignment.
    if (mode.unit() != previousMode_.unit()) sizeValueField_->clear();
    previousMode_ = mode;
    updateSizeVisibility();
    // Called last, so a listener that reads the size sees the new mode and the cleared field.
    if (onSizeChanged) onSizeChanged();
}

// Shows a size decided elsewhere. The width and height fields are filled in even when the mode
// does not use them, so they hold values if the user switches to the bounding box.
void InspectorView::setSize(SizeMode mode, double value, double boxWidth, double boxHeight) {
    const QSignalBlocker b1(sizeValueField_), b2(boxWidthField_), b3(boxHeightField_);
    if (SizeModeMenu::isQuick(mode)) {
        lastQuickMode_ = mode;
        const int position = quickPosition(mode);
        selectQuickSegment(position < 0 ? 1 : position);
    } else {
        selectQuickSegment(-1);
    }
    SizeModePopup::selectExactSize(mode, exactSizePopup_);
    // Recorded so that the user's next change of mode is compared with the unit now shown;
    // otherwise finishSizeModeChange could clear or keep the value wrongly.
    previousMode_ = mode;
    sizeValueField_->setText(QString::fromStdString(preview::InspectorView::formattedSizeValue(value, mode)));
    boxWidthField_->setText(QString::fromStdString(InspectorSummary::boxFieldText(boxWidth)));
    boxHeightField_->setText(QString::fromStdString(InspectorSummary::boxFieldText(boxHeight)));
    updateSizeVisibility();
}

// An exact size in the pop-up comes first, then the selected segment, and lastQuickMode_ when
// neither has a choice.
SizeMode InspectorView::sizeMode() const {
    if (auto mode = SizeModePopup::selectedMode(exactSizePopup_)) return *mode;
    const int index = scaleControl_->selectedSegment();
    if (index >= 0 && index <= 2) return SizeModeMenu::quickModes[std::size_t(index)];
    return lastQuickMode_;
}

// The number is parsed from the field on every call, so it reflects half-typed text too.
double InspectorView::sizeValue() const { return InspectorSummary::fieldNumber(sizeValueField_->text().toStdString()); }
double InspectorView::boxWidth() const { return InspectorSummary::fieldNumber(boxWidthField_->text().toStdString()); }
double InspectorView::boxHeight() const { return InspectorSummary::fieldNumber(boxHeightField_->text().toStdString()); }

// ---- method and strength

void InspectorView::setMethod(ResampleMethod method) {
    // A method that is not in the list selects the first segment, and the note and the strength
    // block then follow that segment rather than the argument.
    int position = 0;
    for (std::size_t i = 0; i < methods.size(); ++i)
        if (methods[i] == method) position = int(i);
    methodControl_->setSelectedSegment(position);
    methodNote_->setText(text(methods[std::size_t(position)].note()));
    const bool estimate = methods[std::size_t(position)] == ResampleMethod::estimate;
    strengthBlock_->setVisible(estimate);
    estimateSettings_->setVisible(estimate);
}

ResampleMethod InspectorView::method() const {
    // With no segment selected the index is -1, which the clamp turns into 0, the first method.
    const int index = std::clamp(methodControl_->selectedSegment(), 0, 2);
    return methods[std::size_t(index)];
}

void InspectorView::methodChanged(int index) {
    const ResampleMethod m = methods[std::size_t(std::clamp(index, 0, 2))];
    // Updates the note and the strength controls before the callback, so a listener finds the
    // panel already in its new state.
    setMethod(m);
    if (onMethod) onMethod(m);
}

void InspectorView::setEstimateStrength(double strength) {
    const double limited = InspectorSummary::limitedStrength(strength);
    {
        // Keeps this change out of the valueChanged handler, which would report it as the user's
        // if an earlier key press had left the flag set.
        const QSignalBlocker blocker(strengthSlider_);
        // Rounds instead of cutting off: 0.29 * 100 comes out slightly below 29 in floating point,
        // and a plain cast would put the slider at 28.
        strengthSlider_->setValue(int(std::lround(limited * 100)));
    }
    // The blocked signal could not clear the flag, so it is cleared by hand.
    pendingSliderAction_ = false;
    strengthValue_->setText(QString::fromStdString(engine::EstimatePresentation::strengthLabel(limited)));
}

double InspectorView::estimateStrength() const {
    return InspectorSummary::strengthFromSlider(strengthSlider_->value());
}

// Shared by the end of a drag and by single steps. The label is set again from the final value
// because sliderMoved updates it only during a drag.
void InspectorView::strengthFromUser() {
    const double strength = estimateStrength();
    strengthValue_->setText(QString::fromStdString(engine::EstimatePresentation::strengthLabel(strength)));
    if (onEstimateStrength) onEstimateStrength(strength);
}

// ---- format, profile, buttons

std::optional<ExportFormat> InspectorView::selectedFormat() const {
    const int index = formatPopup_->currentIndex();
    const auto formats = ExportFormat::menuFormats();
    // No value means "Same as source"; the separator and an empty selection (-1) count as that
    // too. Index 3 gives formats[1].
    if (index < 2 || index - 2 >= int(formats.size())) return std::nullopt;
    return formats[std::size_t(index - 2)];
}

// Resolves the choice to an actual format: the menu's if there is one, else the one matching the
// source's path, else PNG when no photo is set.
ExportFormat InspectorView::format() const {
    if (auto f = selectedFormat()) return *f;
    if (sourcePath_) return ExportFormat::matching(*sourcePath_);
    return ExportFormat::png;
}

void InspectorView::selectFormat(std::optional<ExportFormat> format) {
    {
        // The title update after this block is still needed: selecting an entry from code does not
        // go through formatChanged.
        const QSignalBlocker blocker(formatPopup_);
        if (!format) {
            formatPopup_->setCurrentIndex(0);
        } else {
            const auto formats = ExportFormat::menuFormats();
            int index = 2; // a format the menu lacks selects the first menu format
            for (std::size_t i = 0; i < formats.size(); ++i)
                if (formats[i] == *format) index = int(i) + 2;
            formatPopup_->setCurrentIndex(index);
        }
    }
    updateSettingsButtonTitle();
}

void InspectorView::formatChanged() {
    updateSettingsButtonTitle();
    // Passes on the menu choice and not the resolved format, so the listener can tell "Same as
    // source" from the same format picked by name.
    if (onFormat) onFormat(selectedFormat());
}

// The title depends on format(), and so on both the menu and sourcePath_; whatever changes one of
// them has to call this afterwards.
void InspectorView::updateSettingsButtonTitle() {
    settingsButton_->setText(
        pelorin::ui::literalTitle(QString::fromStdString(InspectorSummary::settingsButtonTitle(format()))));
}

void InspectorView::updateCanvasButtonTitle(const std::optional<subject::Canvas>& canvas) {
    canvasButton_->setText(
        pelorin::ui::literalTitle(QString::fromStdString(InspectorSummary::canvasButtonTitle(canvas))));
}

void InspectorView::setKeepProfile(bool on) {
    // Blocks toggled as well as clicked, so nothing connected to the box hears of a change made
    // from code.
    const QSignalBlocker blocker(keepProfileCheck_);
    keepProfileCheck_->setChecked(on);
}

void InspectorView::setStripGPS(bool on) {
    const QSignalBlocker blocker(stripGPSCheck_);
    stripGPSCheck_->setChecked(on);
}

bool InspectorView::keepProfile() const { return keepProfileCheck_->isChecked(); }
bool InspectorView::stripGPS() const { return stripGPSCheck_->isChecked(); }

// Brings the texts in line with the photo and the current controls; a null source means there is
// no photo. Call it again after a change of size or format, as it works from a snapshot of the
// fields.
void InspectorView::refresh(const engine::SourceImage* source, bool sixteenBit) {
    // Set before the rest because format(), used for the button's title and for the setting below,
    // looks at this path.
    sourcePath_ = source ? std::optional<std::filesystem::path>(source->path) : std::nullopt;
    updateSettingsButtonTitle();
    // The last member tells whether the format merely follows the source, which the resolved
    // format before it no longer shows.
    const InspectorSummary::SizeSetting setting{sizeMode(),  sizeValue(), boxWidth(),
                                                boxHeight(), format(),    !selectedFormat().has_value()};
    const QLocale locale;
    // Numbers are written the way the user's locale does, so 12000 becomes "12,000" under US
    // English settings.
    const auto summary = InspectorSummary::refresh(source, sixteenBit, setting, [&locale](long long v) {
        return locale.toString(qlonglong(v)).toStdString();
    });
    dimsLabel_->setText(QString::fromStdString(summary.dims));
    if (summary.exception) {
        // The tone is stored, not just the colour, so applyColours can work out the colour again
        // for a new palette.
        exceptionTone_ = summary.exception->second;
        exceptionLabel_->setText(QString::fromStdString(summary.exception->first));
        setLabelColour(exceptionLabel_, exceptionColour());
        exceptionLabel_->show();
    } else {
        exceptionLabel_->hide();
    }
    // Only stored here: the export button takes it into account in setControlsEnabled, which
    // therefore has to run after a refresh that may have changed it.
    sizeIsValid_ = summary.sizeIsValid;
    static_cast<WrappingCheckBox*>(keepProfileCheck_)->setTitle(QString::fromStdString(summary.keepProfileTitle));
    // When the summary gives no answer, the box and keepProfileAllowed_ keep their last state.
    if (summary.keepProfileEnabled) {
        keepProfileAllowed_ = *summary.keepProfileEnabled;
        keepProfileCheck_->setEnabled(keepProfileAllowed_);
    }
}

void InspectorView::setControlsEnabled(bool enabled) {
    // The segments are separate buttons in a group, so each one is switched by itself.
    for (auto* b : methodControl_->group()->buttons()) b->setEnabled(enabled);
    for (auto* b : scaleControl_->group()->buttons()) b->setEnabled(enabled);
    for (QWidget* w :
         std::initializer_list<QWidget*>{strengthSlider_, exactSizePopup_, formatPopup_, stripGPSCheck_,
                                         settingsButton_, sizeValueField_, boxWidthField_, boxHeightField_})
        w->setEnabled(enabled);
    // A photo that is not RGB keeps its profile box off (the box cannot keep a grey or CMYK profile).
    keepProfileCheck_->setEnabled(enabled && keepProfileAllowed_);
    // Enabling the panel does not by itself allow an export: the size found by the last refresh
    // must be valid too.
    exportButton_->setEnabled(enabled && sizeIsValid_);
}

} // namespace pelorin::preview::ui
