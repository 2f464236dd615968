/*
 * Presents the export options as a sheet and hands back edited copies only when Save succeeds. The
 * options are copied into one shared working state, from which the controls take their first
 * values; after that, most user changes are written straight into the copies. The size limit and
 * the flatten colour are instead read at Save, which can refuse them and leave the sheet open.
 * Normalising comes before the controls are built, and the controls get their values before their
 * actions are connected. When the sheet finishes, the actions are unregistered first and the
 * caller's callback runs last.
 */
#include "export/ui/ExportSettingsSheet.h"

#include "export/ui/FlattenColourControl.h"
#include "ui/ActionBox.h"
#include "ui/AppColors.h"
#include "ui/Beep.h"
#include "ui/ButtonRow.h"
#include "ui/ColorWell.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetHelpers.h"
#include "ui/SystemColors.h"
#include "ui/TextLabel.h"
#include "ui/ViewLayer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

namespace pelorin::exporting::ui {

namespace ui = pelorin::ui;
using engine::ColourPolicy;
using engine::JPEGOptions;
using engine::MetadataToggle;
using engine::ProfilePolicy;
using WebPOptions = engine::WebPEncoder::WebPOptions;

namespace {

// A megabyte here is 1024 × 1024 bytes, both when showing a cap and when reading one, so "2.0"
// stands for 2097152 bytes.
constexpr double bytesPerMegabyte = 1048576.0;

// Halves go away from zero: a stored quality of 79.5 shows as 80 on a slider that holds whole
// numbers only.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

QLabel* header(const QString& text) { return ui::textLabel(text, {.points = 12, .weight = QFont::DemiBold}); }
QLabel* note(const QString& text) { return ui::textLabel(text, {.points = 11, .secondary = true, .width = 400}); }
QLabel* plainLabel(const QString& text) { return ui::textLabel(text); }

QWidget* rule() {
    auto* line = new QWidget();
    line->setFixedSize(400, 1);
    ui::bindLayerColours(line, &ui::AppColors::hairline(), nullptr);
    return line;
}

// The range is set before the value because QSlider clamps to its current range, which starts at 0
// to 99: a quality of 100 set first would become 99.
QSlider* slider(const char* name, int minimum, int maximum, int value) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setObjectName(name);
    s->setRange(minimum, maximum);
    s->setValue(value);
    s->setFixedWidth(280);
    return s;
}

QCheckBox* checkbox(const char* name, const QString& title, bool on) {
    auto* box = new QCheckBox(title);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
}

// Adding the items to the layout makes them children of the returned widget, so they are deleted
// with it. Left alignment keeps an item at its own width instead of stretching it across the
// section.
QWidget* section(int spacing, std::initializer_list<QWidget*> items, const char* name) {
    auto* widget = new QWidget();
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignLeft);
    return widget;
}

// The trailing stretch takes up spare width, so the items stay together at the left.
QWidget* row(int spacing, std::initializer_list<QWidget*> items) {
    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item);
    layout->addStretch();
    return widget;
}

// One open sheet: the working copies and the controls that show them.
struct Working {
    JPEGOptions jpeg;
    WebPOptions webp;
    ColourPolicy colour;
    // What the limit's field showed at opening stands for these bytes while it is not edited.
    std::optional<long long> storedCap;
    // Becomes null when the dialog is deleted, which the actions test before using it. The raw
    // control pointers below have no such guard: they are good only while the sheet that owns the
    // controls exists.
    QPointer<QDialog> sheet;
    // The controls with an action in the shared ActionBox. One missing from this list would not be
    // unregistered when the sheet finishes.
    std::vector<QWidget*> wired;

    QSlider* quality = nullptr;
    QLabel* qualityLabel = nullptr;
    ui::SegmentedControl* subsampling = nullptr;
    QCheckBox* limit = nullptr;
    QLineEdit* megabytes = nullptr;
    QLabel* sizeError = nullptr;
    QSlider* floorSlider = nullptr;
    QLabel* floorLabel = nullptr;
    QCheckBox* lossless = nullptr;
    QSlider* webpQuality = nullptr;
    QLabel* webpQualityLabel = nullptr;
    QSlider* effort = nullptr;
    QLabel* effortLabel = nullptr;
    ui::SegmentedControl* profile = nullptr;
    QCheckBox *icc = nullptr, *exif = nullptr, *xmp = nullptr, *gps = nullptr;
    FlattenColourControl* flatten = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;

    // Keeps the floor between 1 and the quality, then shows it in the slider and label. With
    // quality 80 and floor 70, lowering quality to 60 brings the floor to 60; raising quality to
    // 80 again leaves it at 60, as the earlier floor is not remembered.
    void reclampFloor() {
        jpeg.floor = std::max(1, std::min(jpeg.floor, jpeg.quality));
        // Without the blocker, setValue would emit valueChanged and run the floor slider's action,
        // which calls this method again.
        const QSignalBlocker quiet(floorSlider);
        floorSlider->setValue(jpeg.floor);
        floorLabel->setText(QStringLiteral("Minimum quality (floor): %1").arg(jpeg.floor));
    }
};

// Quality is clamped first because it is the floor's upper bound: quality 0 with floor 50 becomes
// 1 and 1. A quality of at least 1 also keeps the second clamp's bounds in order, which std::clamp
// requires.
void normalise(JPEGOptions& jpeg, WebPOptions& webp) {
    jpeg.quality = std::clamp(jpeg.quality, 1, 100);
    jpeg.floor = std::clamp(jpeg.floor, 1, jpeg.quality);
    webp = webp.normalized();
}

// ---- controls, each with its initial value before any action is connected

void makeControls(Working& w) {
    // Expects normalised copies, because the labels print the stored numbers as they are: a
    // quality of 120 would read "Quality: 120" beside a slider stopped at 100.
    w.quality = slider("jpegQuality", 1, 100, w.jpeg.quality);
    w.qualityLabel = plainLabel(QStringLiteral("Quality: %1").arg(w.jpeg.quality));
    w.subsampling = new ui::SegmentedControl(QStringLiteral("subsampling"),
                                             {QStringLiteral("4:4:4"), QStringLiteral("4:2:0")},
                                             {.accessibleName = QStringLiteral("Chroma Subsampling")});
    // Disabled, and given no action in wire, so nothing done with this control reaches the working
    // copies.
    w.subsampling->setEnabled(false);
    const bool limited = w.jpeg.maxBytes.has_value();
    w.limit = checkbox("limit", QStringLiteral("Limit file size to"), limited);
    // Text passed to the constructor leaves isModified() false, which validCap relies on to tell
    // an untouched field from an edited one. With no stored cap the field still holds "2.0", ready
    // for when the limit is switched on.
    w.megabytes = new QLineEdit(ExportSettingsSheet::megabytesText(w.jpeg.maxBytes));
    w.megabytes->setObjectName("megabytes");
    w.megabytes->setFixedWidth(60);
    w.megabytes->setEnabled(limited);
    // As wide as the notes.
    w.sizeError = ui::textLabel(QString(), {.points = 11, .width = 400});
    w.sizeError->setObjectName("sizeError");
    w.sizeError->hide();
    w.floorLabel = plainLabel(QStringLiteral("Minimum quality (floor): %1").arg(w.jpeg.floor));
    w.floorLabel->setObjectName("floorLabel");
    // The slider spans 1 to 100 whatever the quality is; reclampFloor enforces the upper bound by
    // moving the handle back.
    w.floorSlider = slider("floor", 1, 100, w.jpeg.floor);
    w.floorSlider->setEnabled(limited);

    w.lossless = checkbox("lossless", QStringLiteral("Lossless"), w.webp.lossless);
    w.webpQuality = slider("webpQuality", 0, 100, rounded(w.webp.lossyQuality));
    w.webpQuality->setEnabled(!w.webp.lossless);
    w.webpQualityLabel = plainLabel(QStringLiteral("Quality: %1").arg(rounded(w.webp.lossyQuality)));
    w.effort = slider("effort", 0, 6, w.webp.effort);
    w.effort->setTickPosition(QSlider::TicksBelow);
    w.effort->setTickInterval(1);
    // Qt's default page step of 10 would jump from one end of this 0 to 6 range to the other.
    w.effort->setPageStep(1);
    w.effortLabel = plainLabel(QStringLiteral("Effort: %1").arg(w.webp.effort));

    // Segment 0 keeps the source profile and segment 1 converts to sRGB. The profile action reads
    // the same indexes, so the two must change together.
    w.profile = new ui::SegmentedControl(QStringLiteral("profile"),
                                         {QStringLiteral("Keep source profile"), QStringLiteral("Convert to sRGB")},
                                         {.selected = w.colour.profilePolicy == ProfilePolicy::srgb ? 1 : 0,
                                          .accessibleName = QStringLiteral("Colour profile")});
    w.icc = checkbox("icc", QStringLiteral("Embed colour profile in file"), w.colour.icc == MetadataToggle::keep);
    w.exif = checkbox("exif", QStringLiteral("Keep EXIF metadata"), w.colour.exif == MetadataToggle::keep);
    w.xmp = checkbox("xmp", QStringLiteral("Keep XMP metadata"), w.colour.xmp == MetadataToggle::keep);
    // The one inverted box: checked means strip, where the three above mean keep. Its toggle call
    // in wire passes false to match.
    w.gps = checkbox("gps", QStringLiteral("Strip GPS location"), w.colour.gps == MetadataToggle::strip);
    w.flatten = new FlattenColourControl(QString::fromStdString(w.colour.flattenColour));
    w.flatten->setObjectName("flatten");

    w.cancel = new QPushButton(QStringLiteral("Cancel"));
    w.cancel->setObjectName("cancel");
    w.save = new QPushButton(QStringLiteral("Save"));
    w.save->setObjectName("save");
}

// ---- sections

QWidget* jpegSection(const Working& w) {
    return section(8,
                   {header(QStringLiteral("JPEG Quality")), row(10, {w.quality, w.qualityLabel}), rule(),
                    header(QStringLiteral("Chroma Subsampling")), w.subsampling,
                    note(ExportSettingsSheet::subsamplingNote())},
                   "jpegSection");
}

QWidget* sizeSection(const Working& w) {
    // The error label sits directly under the field's row and, being hidden until a refusal, takes
    // no room before that.
    return section(
        8,
        {header(QStringLiteral("Maximum File Size")), row(6, {w.limit, w.megabytes, plainLabel(QStringLiteral("MB"))}),
         w.sizeError, w.floorLabel, w.floorSlider,
         note(QStringLiteral("Pelorin tries lower quality down to this minimum to meet the target size. The floor can "
                             "never exceed Quality above — it only ever searches downward. If the target still isn't "
                             "met at the floor, the export finishes at the floor quality and says so — never silently "
                             "over budget."))},
        "sizeSection");
}

QWidget* webpSection(const Working& w) {
    return section(8,
                   {header(QStringLiteral("WebP")), w.lossless, row(10, {w.webpQuality, w.webpQualityLabel}),
                    row(10, {w.effort, w.effortLabel}), note(ExportSettingsSheet::webpLosslessNote())},
                   "webpSection");
}

// The flatten colour's row: its label stays level with the field when the error line opens
// under the field (centred on the taller row, it slid down out of view).
QWidget* flattenRow(const Working& w) {
    QLabel* label = plainLabel(QStringLiteral("Flatten transparency to:"));
    label->setObjectName("flattenLabel");
    // A QLabel centres its text vertically, so giving it the height of the taller of field and
    // colour well puts the text level with them, while the top alignment below holds it there as
    // the control grows.
    label->setMinimumHeight(std::max(w.flatten->textField()->sizeHint().height(), w.flatten->colorWell()->height()));
    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addWidget(w.flatten, 0, Qt::AlignTop);
    layout->addStretch();
    return widget;
}

QWidget* colourSection(const Working& w) {
    return section(8,
                   {header(QStringLiteral("Colour Policy (shared by JPEG, PNG, TIFF and WebP)")),
                    note(QStringLiteral("Applies to every export format. Transparency flattening only affects JPEG — "
                                        "PNG, TIFF and WebP keep their alpha channel.")),
                    w.profile, w.icc, w.exif, w.xmp, w.gps, flattenRow(w)},
                   "colourSection");
}

// ---- validation

// Scrolls the sheet's content so that `shown` is in view, once the layouts have taken in what was
// just shown or hidden.
void keepInView(QDialog* sheet, QWidget* shown) {
    // Showing, hiding or changing text only posts a layout request. Handling the requests now
    // gives the widgets their new places; otherwise the scroll would aim at the old ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("sheetScroll")))
        scroll->ensureWidgetVisible(shown);
}

// A refused Save shows why where the user looks: `shown` (the error line, or the control holding
// it) comes into view and the field to mend takes the focus, its text and cursor as they were.
void bringIntoView(QDialog* sheet, QWidget* shown, QLineEdit* field) {
    // The field goes first and `shown` second, so if the view is too small for both, the last
    // scroll favours the explanation.
    keepInView(sheet, field);
    keepInView(sheet, shown);
    // A Tab focus reason would make the line edit select all its text, and the next key typed
    // would replace it.
    field->setFocus(Qt::OtherFocusReason);
}

void showSizeError(Working& w, const QString& text) {
    w.sizeError->setText(text);
    QPalette palette = w.sizeError->palette();
    // The red is resolved against the label at each refusal, not once when the sheet is built.
    palette.setColor(QPalette::WindowText, ui::SystemColors::red().resolve(w.sizeError));
    w.sizeError->setPalette(palette);
    // Shown before scrolling, since a hidden label has no place in the layout to scroll to.
    w.sizeError->show();
    bringIntoView(w.sheet, w.sizeError, w.megabytes);
}

// Whether the size limit reads: `cap` then holds the byte cap to save (none while the limit is
// off); otherwise the refusal is shown under the field.
bool validCap(Working& w, std::optional<long long>& cap) {
    // Clears the message of an earlier refusal before judging again. An empty `cap` can mean
    // either "no limit" or "refused", so callers must go by the return value. For formats whose
    // size section is hidden this cannot refuse: the limit is then on only if a cap was stored,
    // and the field is unedited.
    w.sizeError->hide();
    cap.reset();
    if (!w.limit->isChecked()) return true;
    // A stored cap of 1500000 bytes shows as "1.43", which would read back as 1499464. Retyping
    // the same text counts as an edit and does save the rounded figure. The stored cap also
    // survives switching the limit off and on again, which clears only the working copy.
    if (w.storedCap && !w.megabytes->isModified()) {
        // The field shows the stored cap rounded to hundredths; unedited, the stored bytes stay.
        cap = w.storedCap;
        return true;
    }
    const ExportSettingsSheet::ByteCap parsed = ExportSettingsSheet::byteCap(w.megabytes->text());
    if (!parsed.bytes) {
        showSizeError(w, parsed.error);
        return false;
    }
    cap = parsed.bytes;
    return true;
}

// ---- save

void save(Working& w) {
    if (!w.sheet) return;
    // A flatten colour the field shows as refused is not what Save would store: nothing is saved.
    if (w.flatten->showsError()) {
        // The flatten colour is checked before the size limit, so when both are wrong the colour
        // is the one brought into view.
        bringIntoView(w.sheet, w.flatten, w.flatten->textField());
        ui::beep();
        return;
    }
    // A local result, so a refused limit leaves the working copy's cap as it was.
    std::optional<long long> cap;
    if (!validCap(w, cap)) return;
    w.jpeg.maxBytes = cap;
    w.colour.flattenColour = w.flatten->value().toStdString();
    // accept() emits finished, whose handler passes the copies to the caller, so the cap and
    // colour must be stored before this call.
    w.sheet->accept();
}

// ---- actions (user changes only: code changes go under QSignalBlocker)

void wire(const std::shared_ptr<Working>& working) {
    // Each action captures the shared pointer by value, which keeps the working state alive after
    // present returns. The helper lambdas capture by reference and are used only during this call.
    Working& w = *working;
    ui::ActionBox& box = ui::ActionBox::shared();
    const auto on = [&](QWidget* control, std::function<void()> action) {
        box.registerAction(control, std::move(action));
        // Recording goes with registering, so the finish handler can undo it. Cancel and Save go
        // through box.wire instead and are recorded by hand below.
        w.wired.push_back(control);
    };
    box.connect(w.quality, &QSlider::valueChanged);
    on(w.quality, [working] {
        working->jpeg.quality = working->quality->value();
        working->qualityLabel->setText(QStringLiteral("Quality: %1").arg(working->jpeg.quality));
        // The new quality must already be stored, as it is the bound the floor is held to.
        working->reclampFloor();
    });
    box.connect(w.floorSlider, &QSlider::valueChanged);
    on(w.floorSlider, [working] {
        // Takes the dragged value as it is, then the clamp pulls it back: dragging to 90 with
        // quality 75 ends at 75 and updates the floor label.
        working->jpeg.floor = working->floorSlider->value();
        working->reclampFloor();
    });
    box.connect(w.limit, &QCheckBox::toggled);
    on(w.limit, [working] {
        // Switching on enables the field and floor but sets no cap, because the field is read at
        // Save.
        const bool limited = working->limit->isChecked();
        working->megabytes->setEnabled(limited);
        working->floorSlider->setEnabled(limited);
        if (!limited) working->jpeg.maxBytes.reset();
    });
    box.connect(w.lossless, &QCheckBox::toggled);
    on(w.lossless, [working] {
        working->webp.lossless = working->lossless->isChecked();
        // Lossless only disables the quality slider; its value stays and applies again once the
        // box is cleared.
        working->webpQuality->setEnabled(!working->webp.lossless);
    });
    box.connect(w.webpQuality, &QSlider::valueChanged);
    on(w.webpQuality, [working] {
        // Runs only when the slider moves, so opening the sheet does not by itself replace a
        // fractional quality with the rounded one on show.
        working->webp.lossyQuality = static_cast<float>(working->webpQuality->value());
        working->webpQualityLabel->setText(QStringLiteral("Quality: %1").arg(working->webpQuality->value()));
    });
    box.connect(w.effort, &QSlider::valueChanged);
    on(w.effort, [working] {
        working->webp.effort = working->effort->value();
        working->effortLabel->setText(QStringLiteral("Effort: %1").arg(working->webp.effort));
    });
    box.connect(w.profile, &ui::SegmentedControl::selectionChanged);
    on(w.profile, [working] {
        working->colour.profilePolicy = working->profile->selectedSegment() == 1 ? ProfilePolicy::srgb
                                                                                 : ProfilePolicy::keep;
    });
    // Keeps the setting when the box's state equals `onMeansKeep`. EXIF checked gives true ==
    // true, so keep; GPS checked gives true == false, so strip; GPS cleared gives false == false,
    // so keep.
    const auto toggle = [&](QCheckBox* control, MetadataToggle ColourPolicy::*field, bool onMeansKeep) {
        box.connect(control, &QCheckBox::toggled);
        on(control, [working, control, field, onMeansKeep] {
            working->colour.*field = control->isChecked() == onMeansKeep ? MetadataToggle::keep : MetadataToggle::strip;
        });
    };
    toggle(w.icc, &ColourPolicy::icc, true);
    toggle(w.exif, &ColourPolicy::exif, true);
    toggle(w.xmp, &ColourPolicy::xmp, true);
    toggle(w.gps, &ColourPolicy::gps, false);
    // While a colour is typed, its field and the error line under it stay in view.
    QObject::connect(w.flatten->textField(), &QLineEdit::textEdited, w.flatten, [working] {
        if (working->sheet) keepInView(working->sheet, working->flatten);
    });

    box.wire(w.cancel, [working] {
        if (working->sheet) working->sheet->reject();
    });
    w.wired.push_back(w.cancel);
    box.wire(w.save, [working] { save(*working); });
    w.wired.push_back(w.save);
}

} // namespace

const QString& ExportSettingsSheet::webpLosslessNote() {
    static const QString text = QStringLiteral(
        "Lossless keeps the rendered 8-bit result exactly, at a larger file size. It does not change the size, "
        "colour or bit depth of what reaches the encoder. The Quality slider above applies to Lossy only. Effort "
        "trades encode time for a smaller file in either mode (0 fastest, 6 smallest).");
    return text;
}

const QString& ExportSettingsSheet::subsamplingNote() {
    static const QString text = QStringLiteral(
        "Not independently selectable — Pelorin's JPEG encoder writes 4:2:0 unless the stored settings ask for "
        "4:4:4. Pelorin reports what was actually written after each export.");
    return text;
}

// Without a cap this gives a starting suggestion, not a stored value. Two decimals lose detail:
// 1000 bytes shows as "0.00", which byteCap would refuse, so this text cannot stand in for the
// stored bytes.
QString ExportSettingsSheet::megabytesText(std::optional<long long> maxBytes) {
    if (!maxBytes) return QStringLiteral("2.0");
    // QString::number always writes the C locale's point.
    return QString::number(static_cast<double>(*maxBytes) / bytesPerMegabyte, 'f', 2);
}

// Returns either bytes with an empty error or no bytes with the message to show.
ExportSettingsSheet::ByteCap ExportSettingsSheet::byteCap(const QString& text) {
    static const QString notPositive = QStringLiteral("File size limit must be a positive number of megabytes.");
    const std::string bytes = text.toStdString();
    double megabytes = 0;
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    // The general format also takes exponents, so "1e3" is 1000 megabytes. "1,5" stops at the
    // comma and is refused. "inf" and "nan" parse without an error, hence the separate finite
    // check.
    const auto [stop, error] = std::from_chars(begin, end, megabytes, std::chars_format::general);
    // from_chars reads no sign "+", no spaces and no locale: the whole text must be the number.
    if (bytes.empty() || error != std::errc() || stop != end || !std::isfinite(megabytes) || !(megabytes > 0))
        return {std::nullopt, notPositive};
    // Rounds to whole bytes: 1.43 × 1048576 is 1499463.68, which becomes 1499464.
    const double cap = std::round(megabytes * bytesPerMegabyte);
    // The bound is 2 to the 63rd, the first double too large for long long. It is tested before
    // the cast below, because converting an out-of-range double is undefined.
    if (cap >= 9223372036854775808.0) return {std::nullopt, QStringLiteral("File size limit is too large.")};
    // A tiny positive number can round to no bytes at all, which would store as "no cap".
    if (cap < 1) return {std::nullopt, notPositive};
    return {static_cast<long long>(cap), QString()};
}

// Returns at once with the sheet open; the result arrives later through `apply`, and only after a
// successful Save. The sheet deletes itself on closing, so a caller must not keep the returned
// pointer beyond that.
QDialog* ExportSettingsSheet::present(QWidget* parent, engine::ExportFormat format, const JPEGOptions& jpeg,
                                      const WebPOptions& webp, const ColourPolicy& colour, Apply apply) {
    auto working = std::make_shared<Working>();
    Working& w = *working;
    w.jpeg = jpeg;
    w.webp = webp;
    w.colour = colour;
    normalise(w.jpeg, w.webp);
    w.storedCap = w.jpeg.maxBytes;

    QDialog* sheet = ui::sheetWindow(460, parent);
    sheet->setObjectName("exportSettingsSheet");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    w.sheet = sheet;
    makeControls(w);

    // Only the sections of the format: hidden ones take no room.
    const bool isJPEG = format == engine::ExportFormat::jpeg;
    // Every section is built whatever the format, so each control gets a parent that deletes it,
    // and Save can read the limit and colour even when their section is not on show.
    const bool isWebP = format == engine::ExportFormat::webp;
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    const std::pair<QWidget*, bool> items[] = {
        {jpegSection(w), isJPEG}, {rule(), isJPEG}, {sizeSection(w), isJPEG},
        {webpSection(w), isWebP}, {rule(), isWebP}, {colourSection(w), true},
    };
    for (const auto& [item, shown] : items) {
        // Added before being made visible: the layout gives the item its parent, and showing a
        // widget without one would open it as a window of its own.
        layout->addWidget(item, 0, Qt::AlignLeft);
        item->setVisible(shown);
    }
    wire(working);

    // Every way the sheet closes ends here once: the actions go, and only Save applies.
    QObject::connect(sheet, &QDialog::finished, sheet, [working, apply = std::move(apply)](int result) {
        // Unregistering comes before `apply`, so no control action is left registered while the
        // caller's code runs. This handler's own capture keeps the working state alive meanwhile.
        for (QWidget* control : working->wired) ui::ActionBox::shared().unregister(control);
        working->wired.clear();
        // Cancel and other rejections stop here, as does an empty callback, so the edited copies
        // are dropped.
        if (result != QDialog::Accepted || !apply) return;
        // Normalised again because the actions have changed the copies since opening; the caller
        // gets a floor no higher than the quality.
        normalise(working->jpeg, working->webp);
        apply(working->jpeg, working->webp, working->colour);
    });

    ui::pin(stack, sheet, ui::buttonRow({w.cancel, w.save}, {.width = 400}));
    // open() does not wait for the user, so the finished handler has to be connected before it.
    sheet->open();
    return sheet;
}

} // namespace pelorin::exporting::ui
