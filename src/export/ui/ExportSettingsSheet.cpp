#include "export/ui/ExportSettingsSheet.h"

#include "export/ui/FlattenColourControl.h"
#include "ui/ActionBox.h"
#include "ui/AppColors.h"
#include "ui/Beep.h"
#include "ui/ButtonRow.h"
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

constexpr double bytesPerMegabyte = 1048576.0;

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

QWidget* section(int spacing, std::initializer_list<QWidget*> items, const char* name) {
    auto* widget = new QWidget();
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignLeft);
    return widget;
}

QWidget* row(int spacing, std::initializer_list<QWidget*> items) {
    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item);
    layout->addStretch();
    return widget;
}

// The working copies and the controls that show them, alive while the sheet is open.
struct Working {
    JPEGOptions jpeg;
    WebPOptions webp;
    ColourPolicy colour;
    QSlider* floorSlider = nullptr;
    QLabel* floorLabel = nullptr;
    std::vector<QWidget*> wired;

    void reclampFloor() {
        jpeg.floor = std::max(1, std::min(jpeg.floor, jpeg.quality));
        const QSignalBlocker quiet(floorSlider);
        floorSlider->setValue(jpeg.floor);
        floorLabel->setText(QStringLiteral("Minimum quality (floor): %1").arg(jpeg.floor));
    }
};

// A refused Save shows why where the user looks: the sheet's content scrolls so that `shown` (the
// error line, or the control holding it) is in view, once the layouts have taken in the line just
// shown, and the field to mend takes the focus.
void bringIntoView(QDialog* sheet, QWidget* shown, QLineEdit* field) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("sheetScroll"))) {
        scroll->ensureWidgetVisible(field);
        scroll->ensureWidgetVisible(shown);
    }
    // The text and its cursor stay as the user left them.
    field->setFocus(Qt::OtherFocusReason);
}

void normalise(JPEGOptions& jpeg, WebPOptions& webp) {
    jpeg.quality = std::clamp(jpeg.quality, 1, 100);
    jpeg.floor = std::clamp(jpeg.floor, 1, jpeg.quality);
    webp = webp.normalized();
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

QString ExportSettingsSheet::megabytesText(std::optional<long long> maxBytes) {
    if (!maxBytes) return QStringLiteral("2.0");
    // QString::number always writes the C locale's point.
    return QString::number(static_cast<double>(*maxBytes) / bytesPerMegabyte, 'f', 2);
}

ExportSettingsSheet::ByteCap ExportSettingsSheet::byteCap(const QString& text) {
    static const QString notPositive = QStringLiteral("File size limit must be a positive number of megabytes.");
    const std::string bytes = text.toStdString();
    double megabytes = 0;
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    const auto [stop, error] = std::from_chars(begin, end, megabytes, std::chars_format::general);
    // from_chars reads no sign "+", no spaces and no locale: the whole text must be the number.
    if (bytes.empty() || error != std::errc() || stop != end || !std::isfinite(megabytes) || !(megabytes > 0))
        return {std::nullopt, notPositive};
    const double cap = std::round(megabytes * bytesPerMegabyte);
    if (cap >= 9223372036854775808.0) return {std::nullopt, QStringLiteral("File size limit is too large.")};
    // A tiny positive number can round to no bytes at all, which would store as "no cap".
    if (cap < 1) return {std::nullopt, notPositive};
    return {static_cast<long long>(cap), QString()};
}

QDialog* ExportSettingsSheet::present(QWidget* parent, engine::ExportFormat format, const JPEGOptions& jpeg,
                                      const WebPOptions& webp, const ColourPolicy& colour, Apply apply) {
    auto working = std::make_shared<Working>();
    working->jpeg = jpeg;
    working->webp = webp;
    working->colour = colour;
    normalise(working->jpeg, working->webp);
    Working& w = *working;

    QDialog* sheet = ui::sheetWindow(460, parent);
    sheet->setObjectName("exportSettingsSheet");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    // ---- controls, each with its initial value before any signal is connected
    auto* quality = slider("jpegQuality", 1, 100, w.jpeg.quality);
    auto* qualityLabel = plainLabel(QStringLiteral("Quality: %1").arg(w.jpeg.quality));
    auto* subsampling = new ui::SegmentedControl(QStringLiteral("subsampling"),
                                                 {QStringLiteral("4:4:4"), QStringLiteral("4:2:0")},
                                                 {.accessibleName = QStringLiteral("Chroma Subsampling")});
    subsampling->setEnabled(false);
    const bool limited = w.jpeg.maxBytes.has_value();
    auto* limit = checkbox("limit", QStringLiteral("Limit file size to"), limited);
    auto* megabytes = new QLineEdit(megabytesText(w.jpeg.maxBytes));
    megabytes->setObjectName("megabytes");
    megabytes->setFixedWidth(60);
    megabytes->setEnabled(limited);
    // As wide as the notes.
    auto* sizeError = ui::textLabel(QString(), {.points = 11, .width = 400});
    sizeError->setObjectName("sizeError");
    sizeError->hide();
    w.floorLabel = plainLabel(QStringLiteral("Minimum quality (floor): %1").arg(w.jpeg.floor));
    w.floorLabel->setObjectName("floorLabel");
    w.floorSlider = slider("floor", 1, 100, w.jpeg.floor);
    w.floorSlider->setEnabled(limited);

    auto* lossless = checkbox("lossless", QStringLiteral("Lossless"), w.webp.lossless);
    auto* webpQuality = slider("webpQuality", 0, 100, rounded(w.webp.lossyQuality));
    webpQuality->setEnabled(!w.webp.lossless);
    auto* webpQualityLabel = plainLabel(QStringLiteral("Quality: %1").arg(rounded(w.webp.lossyQuality)));
    auto* effort = slider("effort", 0, 6, w.webp.effort);
    effort->setTickPosition(QSlider::TicksBelow);
    effort->setTickInterval(1);
    effort->setPageStep(1);
    auto* effortLabel = plainLabel(QStringLiteral("Effort: %1").arg(w.webp.effort));

    auto* profile = new ui::SegmentedControl(QStringLiteral("profile"),
                                             {QStringLiteral("Keep source profile"), QStringLiteral("Convert to sRGB")},
                                             {.selected = w.colour.profilePolicy == ProfilePolicy::srgb ? 1 : 0,
                                              .accessibleName = QStringLiteral("Colour profile")});
    auto* icc = checkbox("icc", QStringLiteral("Embed colour profile in file"), w.colour.icc == MetadataToggle::keep);
    auto* exif = checkbox("exif", QStringLiteral("Keep EXIF metadata"), w.colour.exif == MetadataToggle::keep);
    auto* xmp = checkbox("xmp", QStringLiteral("Keep XMP metadata"), w.colour.xmp == MetadataToggle::keep);
    auto* gps = checkbox("gps", QStringLiteral("Strip GPS location"), w.colour.gps == MetadataToggle::strip);
    auto* flatten = new FlattenColourControl(QString::fromStdString(w.colour.flattenColour));
    flatten->setObjectName("flatten");

    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName("save");

    // ---- layout
    const bool isJPEG = format == engine::ExportFormat::jpeg;
    const bool isWebP = format == engine::ExportFormat::webp;
    auto* jpegSection = section(8,
                                {header(QStringLiteral("JPEG Quality")), row(10, {quality, qualityLabel}), rule(),
                                 header(QStringLiteral("Chroma Subsampling")), subsampling, note(subsamplingNote())},
                                "jpegSection");
    auto* jpegRule = rule();
    auto* mbLabel = plainLabel(QStringLiteral("MB"));
    auto* sizeSection = section(
        8,
        {header(QStringLiteral("Maximum File Size")), row(6, {limit, megabytes, mbLabel}), sizeError, w.floorLabel,
         w.floorSlider,
         note(QStringLiteral("Pelorin tries lower quality down to this minimum to meet the target size. The floor can "
                             "never exceed Quality above — it only ever searches downward. If the target still isn't "
                             "met at the floor, the export finishes at the floor quality and says so — never silently "
                             "over budget."))},
        "sizeSection");
    auto* webpSection = section(8,
                                {header(QStringLiteral("WebP")), lossless, row(10, {webpQuality, webpQualityLabel}),
                                 row(10, {effort, effortLabel}), note(webpLosslessNote())},
                                "webpSection");
    auto* webpRule = rule();
    auto* colourSection = section(
        8,
        {header(QStringLiteral("Colour Policy (shared by JPEG, PNG, TIFF and WebP)")),
         note(QStringLiteral("Applies to every export format. Transparency flattening only affects JPEG — PNG, TIFF "
                             "and WebP keep their alpha channel.")),
         profile, icc, exif, xmp, gps, row(6, {plainLabel(QStringLiteral("Flatten transparency to:")), flatten})},
        "colourSection");
    QWidget* buttons = ui::buttonRow({cancel, save}, {.width = 400});

    for (QWidget* item : {jpegSection, jpegRule, sizeSection, webpSection, webpRule, colourSection})
        layout->addWidget(item, 0, Qt::AlignLeft);
    // Hidden sections take no room (the stack's arranged views in the original).
    jpegSection->setVisible(isJPEG);
    jpegRule->setVisible(isJPEG);
    sizeSection->setVisible(isJPEG);
    webpSection->setVisible(isWebP);
    webpRule->setVisible(isWebP);

    // ---- actions (user changes only: code changes go under QSignalBlocker)
    ui::ActionBox& box = ui::ActionBox::shared();
    box.connect(quality, &QSlider::valueChanged);
    box.registerAction(quality, [working, quality, qualityLabel] {
        working->jpeg.quality = quality->value();
        qualityLabel->setText(QStringLiteral("Quality: %1").arg(working->jpeg.quality));
        working->reclampFloor();
    });
    w.wired.push_back(quality);
    box.connect(w.floorSlider, &QSlider::valueChanged);
    box.registerAction(w.floorSlider, [working] {
        working->jpeg.floor = working->floorSlider->value();
        working->reclampFloor();
    });
    w.wired.push_back(w.floorSlider);
    box.connect(limit, &QCheckBox::toggled);
    box.registerAction(limit, [working, limit, megabytes] {
        const bool on = limit->isChecked();
        megabytes->setEnabled(on);
        working->floorSlider->setEnabled(on);
        if (!on) working->jpeg.maxBytes.reset();
    });
    w.wired.push_back(limit);
    box.connect(lossless, &QCheckBox::toggled);
    box.registerAction(lossless, [working, lossless, webpQuality] {
        working->webp.lossless = lossless->isChecked();
        webpQuality->setEnabled(!working->webp.lossless);
    });
    w.wired.push_back(lossless);
    box.connect(webpQuality, &QSlider::valueChanged);
    box.registerAction(webpQuality, [working, webpQuality, webpQualityLabel] {
        working->webp.lossyQuality = static_cast<float>(webpQuality->value());
        webpQualityLabel->setText(QStringLiteral("Quality: %1").arg(webpQuality->value()));
    });
    w.wired.push_back(webpQuality);
    box.connect(effort, &QSlider::valueChanged);
    box.registerAction(effort, [working, effort, effortLabel] {
        working->webp.effort = effort->value();
        effortLabel->setText(QStringLiteral("Effort: %1").arg(working->webp.effort));
    });
    w.wired.push_back(effort);
    box.connect(profile, &ui::SegmentedControl::selectionChanged);
    box.registerAction(profile, [working, profile] {
        working->colour.profilePolicy = profile->selectedSegment() == 1 ? ProfilePolicy::srgb : ProfilePolicy::keep;
    });
    w.wired.push_back(profile);
    const auto toggle = [&](QCheckBox* control, MetadataToggle ColourPolicy::*field, bool onMeansKeep) {
        box.connect(control, &QCheckBox::toggled);
        box.registerAction(control, [working, control, field, onMeansKeep] {
            working->colour.*field = control->isChecked() == onMeansKeep ? MetadataToggle::keep : MetadataToggle::strip;
        });
        w.wired.push_back(control);
    };
    toggle(icc, &ColourPolicy::icc, true);
    toggle(exif, &ColourPolicy::exif, true);
    toggle(xmp, &ColourPolicy::xmp, true);
    toggle(gps, &ColourPolicy::gps, false);

    QPointer<QDialog> guard(sheet);
    box.wire(cancel, [guard] {
        if (guard) guard->reject();
    });
    w.wired.push_back(cancel);
    const std::optional<long long> storedCap = w.jpeg.maxBytes;
    box.wire(save, [guard, working, limit, megabytes, sizeError, flatten, storedCap] {
        if (!guard) return;
        // A flatten colour the field shows as refused is not what Save would store: nothing is saved.
        if (flatten->showsError()) {
            bringIntoView(guard, flatten, flatten->textField());
            ui::beep();
            return;
        }
        sizeError->hide();
        std::optional<long long> cap;
        if (limit->isChecked() && storedCap && !megabytes->isModified()) {
            // The field shows the stored cap rounded to hundredths; unedited, the stored bytes stay.
            cap = storedCap;
        } else if (limit->isChecked()) {
            const ByteCap parsed = byteCap(megabytes->text());
            if (!parsed.bytes) {
                sizeError->setText(parsed.error);
                QPalette palette = sizeError->palette();
                palette.setColor(QPalette::WindowText, ui::SystemColors::red().resolve(sizeError));
                sizeError->setPalette(palette);
                sizeError->show();
                bringIntoView(guard, sizeError, megabytes);
                return;
            }
            cap = parsed.bytes;
        }
        working->jpeg.maxBytes = cap;
        working->colour.flattenColour = flatten->value().toStdString();
        guard->accept();
    });
    w.wired.push_back(save);

    // Every way the sheet closes ends here once: the actions go, and only Save applies.
    QObject::connect(sheet, &QDialog::finished, sheet, [working, apply = std::move(apply)](int result) {
        for (QWidget* control : working->wired) ui::ActionBox::shared().unregister(control);
        working->wired.clear();
        if (result != QDialog::Accepted || !apply) return;
        normalise(working->jpeg, working->webp);
        apply(working->jpeg, working->webp, working->colour);
    });

    ui::pin(stack, sheet, buttons);
    sheet->open();
    return sheet;
}

} // namespace pelorin::exporting::ui
