/*
 * Builds a window-modal form from a copy of one recipe output and passes the edited copy on when
 * Save accepts it. The controls are filled first, then the rows are shown or hidden, and only then
 * are the actions connected, so filling the form changes nothing in the copy. Buttons, sliders,
 * popups and checkboxes write to the copy as they are used, while the text fields and the flatten
 * colour are read on Save. Each closing route ends in the dialog's finished signal, which
 * unregisters the actions and, after an accepted Save, calls the caller's function.
 */
#include "recipes/ui/RecipeOutputEditorSheet.h"

#include "recipes/RecipesWindowLogic.h"
#include "recipes/ui/RecipeSheetKit.h"

#include "engine/AIDetailWording.h"
#include "engine/ai/EstimateEngine.h"
#include "export/NamingEngine.h"
#include "export/ui/FlattenColourControl.h"
#include "preview/SizeModeMenu.h"
#include "preview/ui/SizeModePopup.h"
#include "subject/CanvasConfirmation.h"
#include "ui/ActionBox.h"
#include "ui/Beep.h"
#include "ui/ButtonRow.h"
#include "ui/PathText.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace pelorin::recipes::ui {

namespace {

using engine::ExportFormat;
using engine::MetadataToggle;
using engine::ProfilePolicy;
using engine::ResampleMethod;
using engine::SizeMode;
namespace rules = RecipeSheetRules;
namespace popup = preview::ui::SizeModePopup;

// Builds from pointer and length, so the view need not end in a null byte. The bytes are read as
// UTF-8.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* sectionTitle(const QString& text) { return kit::label(text, 12, QFont::DemiBold); }

// The range has to be set before the value: a new QSlider runs from 0 to 99, so a starting value
// of 100 would otherwise be cut to 99. The clamp affects just the handle; a stored 0 on a 1 to 100
// slider sits at 1 while the draft keeps its 0.
QSlider* slider(const char* name, int minimum, int maximum, int value, int width) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setObjectName(name);
    s->setRange(minimum, maximum);
    s->setValue(std::clamp(value, minimum, maximum));
    s->setFixedWidth(width);
    return s;
}

QCheckBox* checkbox(const char* name, const QString& title, bool on) {
    auto* box = new QCheckBox(title);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
}

// The requested width is a lower bound: a field is never narrower than the shared minimum for
// dimension fields.
QLineEdit* field(const char* name, const QString& text, int width) {
    auto* f = new QLineEdit(text);
    f->setObjectName(name);
    f->setFixedWidth(std::max(width, int(pelorin::ui::SheetLayout::dimensionFieldMinimumWidth)));
    f->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return f;
}

// No stored strength reads as full strength, 1.0. The opening label and the slider's action both
// go through here, so they agree on that default.
QString strengthText(const std::optional<double>& strength) {
    return qs(engine::EstimatePresentation::strengthLabel(strength.value_or(1.0)));
}

std::string_view sizeHelp(SizeMode mode) { return mode.explanation(); }

// The working copy and the controls its visibility rules read.
struct Editor {
    // Holds the edits until Save. Sizes, template, flatten colour and JPEG ceiling reach it only
    // in the Save action, so between edits it can lag behind what those fields show.
    RecipeOutputDraft working;
    // Lists the controls whose actions must be unregistered when the sheet closes. Those actions
    // hold plain pointers to this editor, so a control registered without being added here would
    // leave a dangling closure in the shared box.
    kit::Wired wired;
    // These pointers do not own their widgets; the Qt parents do. They stay null until present()
    // fills them, and the show methods use them unchecked, so every one must be built before the
    // first show call.
    QWidget* aiBox = nullptr;
    QWidget* aiExplanation = nullptr;
    QComboBox* sizePopup = nullptr;
    QLabel* help = nullptr;
    QLabel* unit = nullptr;
    QWidget* valueRow = nullptr;
    QWidget* boxRow = nullptr;
    QComboBox* formatPopup = nullptr;
    QWidget* jpegRow = nullptr;
    QWidget* webpRow = nullptr;
    QWidget* effortRow = nullptr;
    QWidget* floorRow = nullptr;
    QWidget* ceilingRow = nullptr;

    // Reads the popup first and falls back on the working copy when the popup reports no mode.
    SizeMode effectiveMode() const { return popup::selectedMode(sizePopup).value_or(working.sizeMode); }
    // Popup rows follow the order of recipeFormats(), so the row number indexes that list. The
    // clamp turns the -1 of a popup with no selection into 0, and relies on the list not being
    // empty.
    ExportFormat shownFormat() const {
        const auto& formats = ExportFormat::recipeFormats();
        const int index = formatPopup->currentIndex();
        return formats[static_cast<std::size_t>(std::clamp(index, 0, int(formats.size()) - 1))];
    }
    // Reads the working copy rather than the control, so an action must store the new method
    // before calling this.
    void showMethod() {
        const bool estimate = working.method == ResampleMethod::estimate;
        aiBox->setVisible(estimate);
        aiExplanation->setVisible(estimate);
    }
    // The two rows are decided separately, so a mode that takes neither a single value nor a box
    // hides both. Hiding a row does not clear its fields, and Save still reads them. Every mode
    // except percent is labelled in pixels.
    void showSize() {
        const SizeMode mode = effectiveMode();
        valueRow->setVisible(mode.takesSingleValue());
        boxRow->setVisible(mode.takesBoundingBox());
        unit->setText(mode == SizeMode::percent ? QStringLiteral("%") : QStringLiteral("px"));
        help->setText(qs(sizeHelp(mode)));
    }
    // Five rows depend on the format: three for JPEG, two for WebP, and none of them for another
    // format. Values behind a hidden row stay in the working copy, so switching from JPEG to WebP
    // and back keeps the JPEG settings.
    void showFormat() {
        const ExportFormat format = shownFormat();
        const bool jpeg = format == ExportFormat::jpeg;
        const bool webp = format == ExportFormat::webp;
        jpegRow->setVisible(jpeg);
        floorRow->setVisible(jpeg);
        ceilingRow->setVisible(jpeg);
        webpRow->setVisible(webp);
        effortRow->setVisible(webp);
    }
};

} // namespace

QDialog* RecipeOutputEditorSheet::present(QWidget* parent, const RecipeOutputDraft& draft,
                                          std::function<void(const RecipeOutputDraft&)> apply) {
    // Shared ownership lets the finished handler at the end keep the editor alive for as long as
    // the sheet exists, well after this function has returned.
    auto editor = std::make_shared<Editor>();
    editor->working = draft;
    Editor& e = *editor;
    // Refers to the working copy, not to the caller's draft. It is for filling the controls only;
    // no closure may capture it.
    const RecipeOutputDraft& w = e.working;

    QDialog* sheet = pelorin::ui::sheetWindow(460, parent);
    sheet->setObjectName("outputEditorSheet");
    sheet->setWindowTitle(QStringLiteral("Recipe Output"));
    // The sheet deletes itself after closing, so a caller must not keep the returned pointer past
    // that point without a guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);

    // ---- Method and AI detail
    const auto& methods = engine::EstimatePresentation::methods();
    QStringList methodTitles;
    for (ResampleMethod m : methods) methodTitles << qs(m.title());
    // Segments are in the order of methods(), so a position in the list is also the segment
    // number. A method that is not listed selects segment 0, and the working copy changes only
    // when the user picks one.
    const auto methodAt = std::find(methods.begin(), methods.end(), w.method);
    auto* method =
        new pelorin::ui::SegmentedControl(QStringLiteral("method"), methodTitles,
                                          {.selected = methodAt == methods.end() ? 0 : int(methodAt - methods.begin()),
                                           .accessibleName = QStringLiteral("Method")});
    // Strength is stored as a fraction and shown as a percentage: 0.4 becomes 40 on the slider.
    // Without a stored strength the handle stands at 100, matching the default of strengthText.
    auto* aiSlider = slider("aiDetail", 0, 100,
                            w.estimateStrength ? rules::sliderWhole(*w.estimateStrength * 100) : 100, 260);
    namespace wording = engine::EstimatePresentation;
    aiSlider->setAccessibleName(qs(wording::strengthAccessibleName));
    auto* strength = kit::label(strengthText(w.estimateStrength));
    strength->setObjectName("strength");
    strength->setFont(pelorin::ui::systemFont(11));
    // Room for "100 %", so the slider does not shift as the label changes.
    strength->setMinimumWidth(strength->fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
    e.aiBox = kit::vstack(4, {kit::hrow(8, {kit::label(qs(wording::strengthTitle)), aiSlider, strength}),
                              kit::note(qs(wording::strengthHelp))});
    e.aiBox->setObjectName("aiBox");
    e.aiExplanation = kit::note(qs(ResampleMethod(ResampleMethod::estimate).note()) + QStringLiteral("\n") +
                                qs(wording::settingsText));
    e.aiExplanation->setObjectName("aiExplanation");

    // ---- Size
    e.sizePopup = new QComboBox();
    e.sizePopup->setObjectName("sizeMode");
    popup::populate(e.sizePopup, w.sizeMode);
    e.help = kit::note(QString());
    e.help->setObjectName("sizeHelp");
    // A size of 0 or less opens as an empty field instead of a number; a positive one is formatted
    // for its mode.
    auto* value = field("sizeValue",
                        w.sizeValue > 0 ? qs(preview::InspectorView::formattedSizeValue(w.sizeValue, w.sizeMode))
                                        : QString(),
                        100);
    e.unit = kit::label(QStringLiteral("px"));
    e.unit->setObjectName("unit");
    e.valueRow = kit::hrow(6, {value, e.unit});
    e.valueRow->setObjectName("valueRow");
    auto* boxWidth = field("boxWidth", qs(rules::boxSideText(w.boxWidth)), 100);
    auto* boxHeight = field("boxHeight", qs(rules::boxSideText(w.boxHeight)), 100);
    e.boxRow = kit::hrow(6, {boxWidth, kit::label(QStringLiteral("×")), boxHeight, kit::label(QStringLiteral("px"))});
    e.boxRow->setObjectName("boxRow");
    auto* sizeSection = kit::vstack(8,
                                    {sectionTitle(QStringLiteral("Size")), e.sizePopup, e.help, e.valueRow, e.boxRow});

    // ---- Format
    e.formatPopup = new QComboBox();
    e.formatPopup->setObjectName("format");
    const auto& formats = ExportFormat::recipeFormats();
    for (ExportFormat f : formats) e.formatPopup->addItem(qs(f.title()));
    // The same index rule as for the methods: the position in recipeFormats() is the popup row,
    // and row 0 stands in when the format is not in the list.
    const auto formatAt = std::find(formats.begin(), formats.end(), w.format);
    e.formatPopup->setCurrentIndex(formatAt == formats.end() ? 0 : int(formatAt - formats.begin()));
    auto* jpegQuality = slider("jpegQuality", 1, 100, w.jpeg.quality, 260);
    auto* jpegQualityLabel = kit::label(QStringLiteral("JPEG Quality: %1").arg(w.jpeg.quality));
    jpegQualityLabel->setObjectName("jpegQualityLabel");
    e.jpegRow = kit::hrow(8, {jpegQuality, jpegQualityLabel});
    e.jpegRow->setObjectName("jpegRow");
    auto* lossless = checkbox("lossless", QStringLiteral("Lossless"), w.webp.lossless);
    auto* webpQuality = slider("webpQuality", 0, 100, rules::sliderWhole(w.webp.lossyQuality), 260);
    // Lossless only disables the quality slider. The lossy quality is kept and applies again once
    // Lossless is switched off.
    webpQuality->setEnabled(!w.webp.lossless);
    auto* webpQualityLabel = kit::label(
        QStringLiteral("WebP Quality: %1").arg(rules::sliderWhole(w.webp.lossyQuality)));
    webpQualityLabel->setObjectName("webpQualityLabel");
    // "Lossless" above its slider: beside it, the 260-wide slider ran under its label.
    e.webpRow = kit::vstack(8, {lossless, kit::hrow(8, {webpQuality, webpQualityLabel})});
    e.webpRow->setObjectName("webpRow");
    auto* formatSection = kit::vstack(8, {sectionTitle(QStringLiteral("Format")), e.formatPopup, e.jpegRow, e.webpRow});

    // ---- Colour
    auto* colour =
        new pelorin::ui::SegmentedControl(QStringLiteral("colour"),
                                          {QStringLiteral("Keep source profile"), QStringLiteral("Convert to sRGB")},
                                          {.selected = w.colourPolicy.profilePolicy == ProfilePolicy::srgb ? 1 : 0,
                                           .accessibleName = QStringLiteral("Colour")});
    auto* colourSection = kit::vstack(8, {sectionTitle(QStringLiteral("Colour")), colour});

    // ---- Naming and destination
    auto* templ = field("template", qs(w.namingTemplate), 300);
    // Gets its text from Save, when the naming template is refused.
    auto* templateError = kit::errorLine("templateError", 400);
    auto* destination = kit::note(w.destinationPath ? pelorin::ui::pathString(*w.destinationPath)
                                                    : QStringLiteral("Same folder as the source"),
                                  300);
    destination->setObjectName("destination");
    auto* choose = kit::button(QStringLiteral("Choose…"), "chooseDestination");
    auto* useSource = kit::button(QStringLiteral("Use Source Folder"), "useSourceFolder");
    auto* namingSection = kit::vstack(
        8, {sectionTitle(QStringLiteral("Naming")), templ, templateError,
            kit::note(QStringLiteral("Tokens: {source} {sku} {w} {h} {method} {format} {scale} {date} {index} {n}")),
            sectionTitle(QStringLiteral("Destination")), destination, kit::hrow(8, {choose, useSource})});

    // ---- Advanced
    auto* icc = checkbox("icc", QStringLiteral("Keep colour profile (ICC)"),
                         w.colourPolicy.icc == MetadataToggle::keep);
    auto* exif = checkbox("exif", QStringLiteral("Keep EXIF"), w.colourPolicy.exif == MetadataToggle::keep);
    auto* xmp = checkbox("xmp", QStringLiteral("Keep XMP"), w.colourPolicy.xmp == MetadataToggle::keep);
    // Worded the other way round from the three boxes above: ticked means strip, not keep. The
    // matching toggle call below passes false for that reason.
    auto* gps = checkbox("gps", QStringLiteral("Remove GPS location"), w.colourPolicy.gps == MetadataToggle::strip);
    auto* flatten = new exporting::ui::FlattenColourControl(qs(w.colourPolicy.flattenColour));
    flatten->setObjectName("flatten");
    auto* effort = slider("effort", 0, 6, w.webp.effort, 200);
    effort->setTickPosition(QSlider::TicksBelow);
    effort->setTickInterval(1);
    // The default page step of 10 would jump across the whole 0 to 6 range in one go.
    effort->setPageStep(1);
    auto* effortLabel = kit::label(QStringLiteral("WebP effort: %1").arg(w.webp.effort));
    effortLabel->setObjectName("effortLabel");
    e.effortRow = kit::hrow(8, {effort, effortLabel});
    e.effortRow->setObjectName("effortRow");
    auto* floor = slider("floor", 1, 100, w.jpeg.floor, 200);
    auto* floorLabel = kit::label(QStringLiteral("Lowest JPEG quality: %1").arg(w.jpeg.floor));
    floorLabel->setObjectName("floorLabel");
    e.floorRow = kit::hrow(8, {floor, floorLabel});
    e.floorRow->setObjectName("floorRow");
    auto* ceiling = field("ceiling", qs(rules::ceilingText(w.jpeg.maxBytes)), 100);
    ceiling->setPlaceholderText(QStringLiteral("no limit"));
    e.ceilingRow = kit::hrow(6, {kit::label(QStringLiteral("JPEG size ceiling")), ceiling,
                                 kit::label(QStringLiteral("KB"))});
    e.ceilingRow->setObjectName("ceilingRow");
    auto* advancedSection = kit::vstack(
        8, {sectionTitle(QStringLiteral("Advanced")), icc, exif, xmp, gps,
            kit::hrow(6, {kit::label(QStringLiteral("Flatten transparency onto")), flatten}), e.effortRow, e.floorRow,
            e.ceilingRow,
            kit::note(QStringLiteral("Flatten accepts “white” or a #RRGGBB colour. The JPEG size ceiling searches "
                                     "downward from the quality above and never goes below the lowest quality."))});

    // ---- Canvas
    auto* canvasSection = kit::vstack(6, {sectionTitle(QStringLiteral("Canvas")),
                                          kit::note(qs(subject::BatchCanvasPolicy::limitationNotice()))});

    // ---- Buttons
    auto* cancel = kit::button(QStringLiteral("Cancel"), "cancel");
    auto* save = kit::button(QStringLiteral("Save"), "save");
    // Kept out of the scrolled stack and handed to pinScrolling separately, so the buttons do not
    // scroll away with the form.
    QWidget* buttons = pelorin::ui::buttonRow({cancel, save}, {.width = 400});

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // A braced list in a range-for needs one element type, hence the casts on the label and the
    // segmented control. Left alignment keeps each item at its own width instead of stretching it
    // across the sheet.
    for (QWidget* item :
         {static_cast<QWidget*>(sectionTitle(QStringLiteral("Method"))), static_cast<QWidget*>(method), e.aiBox,
          e.aiExplanation, sizeSection, formatSection, colourSection, namingSection, advancedSection, canvasSection})
        layout->addWidget(item, 0, Qt::AlignLeft);

    // Sets the starting visibility before the sheet opens. All rows and popups must exist by now.
    e.showMethod();
    e.showSize();
    e.showFormat();

    // ---- live edits (user signals only)
    pelorin::ui::ActionBox& box = pelorin::ui::ActionBox::shared();
    // A plain pointer for the closures below. The finished handler owns the editor and unregisters
    // the closures on closing, so none of them has to keep it alive.
    Editor* ed = editor.get();
    // Each control takes three steps: connect its signal to the shared box, register the closure
    // to run, and add the control to the wired list so that closing removes it.
    box.connect(method, &pelorin::ui::SegmentedControl::selectionChanged);
    box.registerAction(method, [ed, method] {
        const auto& all = engine::EstimatePresentation::methods();
        const int index = std::clamp(method->selectedSegment(), 0, int(all.size()) - 1);
        ed->working.method = all[static_cast<std::size_t>(index)];
        // Choosing the estimate method records the engine's model name and version with the
        // output. Choosing another one clears both the model and the strength, so no AI settings
        // remain on a method that does not use them.
        if (ed->working.method == ResampleMethod::estimate) {
            ed->working.model = Recipe::Model{engine::EstimateEngine::modelName, engine::EstimateEngine::modelVersion};
        } else {
            ed->working.model.reset();
            ed->working.estimateStrength.reset();
        }
        ed->showMethod();
    });
    e.wired.add(method);
    box.connect(aiSlider, &QSlider::valueChanged);
    box.registerAction(aiSlider, [ed, aiSlider, strength] {
        // The label is written from the stored strength, not from the slider position, so it shows
        // what Save will hand over.
        ed->working.estimateStrength = rules::strengthFromSlider(aiSlider->value());
        strength->setText(strengthText(ed->working.estimateStrength));
    });
    e.wired.add(aiSlider);
    box.connect(e.sizePopup, &QComboBox::activated);
    box.registerAction(e.sizePopup, [ed] {
        // Uses the popup's new selection; the old mode is only the fallback when nothing usable is
        // selected.
        ed->working.sizeMode = ed->effectiveMode();
        ed->showSize();
    });
    e.wired.add(e.sizePopup);
    box.connect(e.formatPopup, &QComboBox::activated);
    box.registerAction(e.formatPopup, [ed] {
        ed->working.format = ed->shownFormat();
        ed->showFormat();
    });
    e.wired.add(e.formatPopup);
    box.connect(jpegQuality, &QSlider::valueChanged);
    box.registerAction(jpegQuality, [ed, jpegQuality, jpegQualityLabel] {
        ed->working.jpeg.quality = jpegQuality->value();
        // Keeps the lowest quality from exceeding the quality itself: with a floor of 70, moving
        // the quality to 50 lowers the floor to 50 as well.
        ed->working.jpeg.floor = std::min(ed->working.jpeg.floor, ed->working.jpeg.quality);
        jpegQualityLabel->setText(QStringLiteral("JPEG Quality: %1").arg(ed->working.jpeg.quality));
    });
    e.wired.add(jpegQuality);
    box.connect(lossless, &QCheckBox::clicked);
    box.registerAction(lossless, [ed, lossless, webpQuality] {
        ed->working.webp.lossless = lossless->isChecked();
        webpQuality->setEnabled(!ed->working.webp.lossless);
    });
    e.wired.add(lossless);
    box.connect(webpQuality, &QSlider::valueChanged);
    box.registerAction(webpQuality, [ed, webpQuality, webpQualityLabel] {
        ed->working.webp.lossyQuality = static_cast<float>(webpQuality->value());
        webpQualityLabel->setText(QStringLiteral("WebP Quality: %1").arg(webpQuality->value()));
    });
    e.wired.add(webpQuality);
    box.connect(colour, &pelorin::ui::SegmentedControl::selectionChanged);
    box.registerAction(colour, [ed, colour] {
        // Segment 1 is the sRGB conversion, as in the list the control was built from; any other
        // selection keeps the source profile.
        ed->working.colourPolicy.profilePolicy = colour->selectedSegment() == 1 ? ProfilePolicy::srgb
                                                                                : ProfilePolicy::keep;
    });
    e.wired.add(colour);
    // Becomes null when the sheet is destroyed. The button closures test it before touching the
    // sheet.
    QPointer<QDialog> guard(sheet);
    e.wired.wire(choose, [ed, guard, destination] {
        if (!guard) return;
        pelorin::ui::Chooser chooser{.kind = pelorin::ui::Chooser::Kind::folder,
                                     .title = QStringLiteral("Output Destination"),
                                     .explanation = QStringLiteral("Choose this output's own destination folder."),
                                     .acceptLabel = QStringLiteral("Choose"),
                                     .newFolder = true};
        // At the output's destination, when it has one of its own.
        if (ed->working.destinationPath) chooser.proposingFolder(*ed->working.destinationPath);
        QFileDialog* dialog = kit::fileDialog(guard, chooser);
        dialog->setObjectName("destinationDialog");
        // The editor may be gone when the dialog answers; the dialog is the sheet's child.
        QObject::connect(dialog, &QFileDialog::filesSelected, guard, [ed, destination](const QStringList& files) {
            if (files.isEmpty()) return;
            // The path goes into the working copy at once but reaches the caller only through
            // Save; cancelling the sheet discards it.
            ed->working.destinationPath = pelorin::ui::pathFromString(files.front()).native();
            destination->setText(files.front());
        });
        dialog->open();
    });
    e.wired.wire(useSource, [ed, destination] {
        // An absent path is what stands for the source folder, so there is no separate flag to
        // keep in step.
        ed->working.destinationPath.reset();
        destination->setText(QStringLiteral("Same folder as the source"));
    });
    // Ties a checkbox to one metadata member. Keep results when the tick equals onMeansKeep: a
    // ticked ICC box (true, true) keeps, a ticked GPS box (true, false) strips, and an unticked
    // GPS box (false, false) keeps. The outer lambda captures by reference and must run within
    // this function; the registered closure copies what it needs.
    const auto toggle = [&](QCheckBox* control, MetadataToggle engine::ColourPolicy::*member, bool onMeansKeep) {
        box.connect(control, &QCheckBox::clicked);
        box.registerAction(control, [ed, control, member, onMeansKeep] {
            ed->working.colourPolicy.*member = control->isChecked() == onMeansKeep ? MetadataToggle::keep
                                                                                   : MetadataToggle::strip;
        });
        e.wired.add(control);
    };
    toggle(icc, &engine::ColourPolicy::icc, true);
    toggle(exif, &engine::ColourPolicy::exif, true);
    toggle(xmp, &engine::ColourPolicy::xmp, true);
    toggle(gps, &engine::ColourPolicy::gps, false);
    box.connect(effort, &QSlider::valueChanged);
    box.registerAction(effort, [ed, effort, effortLabel] {
        ed->working.webp.effort = std::clamp(effort->value(), 0, 6);
        effortLabel->setText(QStringLiteral("WebP effort: %1").arg(ed->working.webp.effort));
    });
    e.wired.add(effort);
    box.connect(floor, &QSlider::valueChanged);
    box.registerAction(floor, [ed, floor, floorLabel] {
        // The same limit from the other side: with quality 60, dragging this slider to 80 stores
        // 60, and the label shows 60.
        ed->working.jpeg.floor = std::min(ed->working.jpeg.quality, floor->value());
        floorLabel->setText(QStringLiteral("Lowest JPEG quality: %1").arg(ed->working.jpeg.floor));
    });
    e.wired.add(floor);

    // Rejecting still emits finished, so the actions are unregistered, but the caller's function
    // is not called.
    e.wired.wire(cancel, [guard] {
        if (guard) guard->reject();
    });
    // Runs its checks in order, flatten colour first and naming template second, and leaves the
    // sheet open at the first refusal. Only when both pass are the remaining values stored and the
    // dialog accepted.
    e.wired.wire(save, [ed, guard, value, boxWidth, boxHeight, templ, templateError, flatten, ceiling] {
        if (!guard) return;
        // A flatten colour the field shows as refused is not what Save would store: nothing is saved.
        if (flatten->showsError()) {
            // The scroll area is looked up by object name. If none is found the scrolling is
            // skipped, and the field still gets the focus and the beep.
            if (auto* scroll = guard->findChild<QScrollArea*>(QStringLiteral("sheetScroll")))
                scroll->ensureWidgetVisible(flatten);
            flatten->textField()->setFocus();
            pelorin::ui::beep();
            return;
        }
        // Removes the message of an earlier attempt, so a corrected template does not keep its old
        // error.
        templateError->hide();
        RecipeOutputDraft& working = ed->working;
        // The three size fields are read whatever the mode, hidden ones included. If the template
        // is refused afterwards, the next Save simply reads them again.
        working.sizeValue = rules::typedNumber(value->text().toStdString());
        working.boxWidth = rules::typedNumber(boxWidth->text().toStdString());
        working.boxHeight = rules::typedNumber(boxHeight->text().toStdString());
        const std::string text = templ->text().toStdString();
        try {
            exporting::NamingEngine::validateTemplate(text);
        } catch (const std::exception& error) {
            // The message is shown first and the scrolling waits for the next turn of the event
            // loop, when the layout has made room for the new line; its position would not be
            // settled yet here.
            kit::showError(templateError, QString::fromUtf8(error.what()));
            // Save stays in view; the field it refuses is brought into view beside it.
            if (auto* scroll = guard->findChild<QScrollArea*>(QStringLiteral("sheetScroll")))
                QTimer::singleShot(0, scroll, [scroll, templateError] { scroll->ensureWidgetVisible(templateError); });
            templ->setFocus();
            return;
        }
        working.namingTemplate = text;
        // The control takes what a single export does ("black", "F80"); a recipe keeps "white" or
        // "#RRGGBB".
        working.colourPolicy.flattenColour = Recipe::storedFlattenColour(flatten->value().toStdString());
        // The field shows the stored ceiling in whole kilobytes; unedited, the stored bytes stay.
        if (ceiling->isModified()) working.jpeg.maxBytes = rules::ceilingBytes(ceiling->text().toStdString());
        // Limits values the user may never have touched, since a draft can arrive outside the
        // sliders' ranges. Quality must come first because the floor is measured against it:
        // quality 0 with floor 5 becomes 1 and 1, and quality 80 with floor 95 becomes 80 and 80.
        working.jpeg.quality = std::clamp(working.jpeg.quality, 1, 100);
        working.jpeg.floor = working.jpeg.floor < 1 ? 1 : std::min(working.jpeg.floor, working.jpeg.quality);
        // Emits finished with Accepted, the one result for which the handler below calls the
        // caller.
        guard->accept();
    });

    // However the sheet closes: the closures go; only an accepted Save applies, once.
    QObject::connect(sheet, &QDialog::finished, sheet, [editor, apply = std::move(apply)](int result) mutable {
        // Comes before the caller's function, so no control of this sheet can still run an action
        // while that function works.
        editor->wired.unregisterAll();
        // Moved into a local and then cleared explicitly, because a moved-from std::function is
        // left in an unspecified state. Should finished arrive again, even during the call, there
        // is nothing left to run.
        auto call = std::move(apply);
        apply = nullptr;
        // An empty function is accepted and skipped. The caller receives a reference into the
        // editor, which goes away with the sheet, so it must copy whatever it wants to keep.
        if (result == QDialog::Accepted && call) call(editor->working);
    });

    pelorin::ui::pinScrolling(stack, sheet, parent, 620, 460, buttons);
    // Returns at once instead of waiting for an answer; the outcome arrives through the finished
    // handler.
    sheet->open();
    return sheet;
}

} // namespace pelorin::recipes::ui
