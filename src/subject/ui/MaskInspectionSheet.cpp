/*
 * Builds the mask inspection dialog, wires its controls to a MaskInspectionView and reports how it
 * ended. The controls change the view's record, brush or background, and the view rebuilds the
 * mask and reports busy or ready, which drives the commit button and the status text. The ways to
 * close it meet in closingStep, which acts once, stops any rebuild, saves the size, takes the
 * result from the view and then calls the caller's callback. The open sheet's state is a Session
 * shared by the Cancel and commit actions.
 */
#include "subject/ui/MaskInspectionSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "subject/BackgroundRemoval.h"
#include "subject/MaskInspection.h"
#include "subject/ui/SheetClosing.h"
#include "ui/ActionBox.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

namespace pelorin::subject::ui {

namespace MaskInspectionSheet {

namespace {

const QString title = QStringLiteral("Inspect AI Mask \u2014 100%");
const QString helpText = QStringLiteral(
    "Square brush radius: minimum 0.5 px, default 18 px. Feather softens corrections globally. Glass, fine hair, "
    "chains and shadows may need a specialist editor; cancel to keep the original.");
// The view compares these very texts when it paints, so a change here must be made there too. The
// first entry also serves as the fallback when nothing is selected.
const QStringList backgrounds = {QStringLiteral("Mask overlay"), QStringLiteral("White"), QStringLiteral("Black"),
                                 QStringLiteral("Checkerboard")};

// A scroll area that asks for the width and height it was given, however large its content.
class InspectionScroll : public QScrollArea {
public:
    InspectionScroll(int width, int height) : preferred_(width, height) {}
    QSize sizeHint() const override { return preferred_; }
    // Giving the same size as the minimum hint keeps a layout from squeezing the area below it.
    QSize minimumSizeHint() const override { return preferred_; }

private:
    QSize preferred_;
};

QLabel* label(const QString& text) {
    auto* l = new QLabel(text);
    // Plain text stops Qt from guessing that a string is markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* valueLabel(const QString& text, const char* name) {
    QLabel* l = label(text);
    l->setObjectName(QLatin1String(name));
    // The fixed width keeps the row from shifting as the text changes, say from "0 px" to "20 px".
    l->setFixedWidth(55);
    return l;
}

QLabel* wrapping(const QString& text) {
    QLabel* l = label(text);
    l->setWordWrap(true);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return l;
}

QPushButton* button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false); // Return belongs to "Composite…" alone
    return b;
}

QString pixels(int value) { return QString::number(value) + QStringLiteral(" px"); }

QSize toQSize(MaskInspection::Size s) { return QSize(int(std::lround(s.width)), int(std::lround(s.height))); }
MaskInspection::Size fromQSize(QSize s) { return {double(s.width()), double(s.height())}; }

// The state one open sheet shares between its actions; released with the actions.
struct Session {
    // The pointers in here do not own their widgets, which go when the sheet is deleted.
    Built built;
    // Becomes null by itself if the dialog is destroyed first, so closingStep tests it before each
    // use.
    QPointer<QDialog> sheet;
    SheetClosing* closing = nullptr;
    Done done;
    // Set by the first closing that goes through; later calls to closingStep then return at once.
    bool finished = false;
};

// Ends the session for Cancel, commit and the SheetClosing callback alike. `alreadyHiding` is true
// when the dialog is closing by itself, so that it is not told to close a second time.
void closingStep(const std::shared_ptr<Session>& session, bool committed, bool alreadyHiding) {
    if (session->finished) return;
    MaskInspectionView* view = session->built.view;
    // A commit during a rebuild is ignored and the sheet stays open, since the shown mask would
    // not yet match the controls. A cancel goes through at any time.
    if (committed && view->isBusy()) return;
    // Set before the dialog is closed below: if closing it leads back here through the
    // SheetClosing callback, that call must not report a cancel on top of a commit.
    session->finished = true;
    session->closing->markClosed();
    // From here on no late rebuild may replace the mask, so the result read below is the one the
    // user last saw.
    view->cancelRebuild();
    QDialog* sheet = session->sheet.data();
    if (!alreadyHiding && sheet) sheet->done(committed ? QDialog::Accepted : QDialog::Rejected);
    // If the dialog is already gone, its minimum size is saved instead.
    const QSize content = sheet ? sheet->size() : session->built.minContentSize;
    saveContentSize(content, *platform::Settings::standard());
    // The actions of Cancel and commit hold the session, so they must be given up for it to be
    // released.
    for (QWidget* control : session->built.controls) pelorin::ui::ActionBox::shared().unregister(control);
    // The result before anything goes: the view lives until the sheet is deleted.
    MaskInspectionResult result = view->inspectionResult();
    // Deletion is deferred because this may be running inside a click on one of the sheet's own
    // buttons.
    if (sheet) sheet->deleteLater();
    // Called last, when the size is saved and the sheet is closed, so the callback may open
    // another window. The result is handed over on a cancel too, with `committed` false.
    if (session->done) session->done(std::move(result), committed);
}

} // namespace

// QSlider holds whole numbers only, so values are multiplied by `scale` and rounded. The brush
// slider, with 18 in 0.5 to 80 at scale 10, gets the range 5 to 800 and the value 180.
QSlider* slider(double value, double minimum, double maximum, int scale) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(int(std::lround(minimum * scale)), int(std::lround(maximum * scale)));
    s->setValue(int(std::lround(value * scale)));
    s->setFixedWidth(170);
    s->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return s;
}

// Gives no size both when nothing was saved and when the saved text cannot be read, so the caller
// has a single fallback.
std::optional<QSize> savedContentSize(const platform::Settings& defaults) {
    const auto text = defaults.stringValue(MaskInspection::sizeDefaultsKey);
    if (!text) return std::nullopt;
    const auto size = MaskInspection::sizeFromText(*text);
    if (!size) return std::nullopt;
    // Qt sizes are whole pixels; a size past the window system's limit is clamped later anyway.
    const double limit = QWIDGETSIZE_MAX;
    // The limit is applied before rounding, so that a huge saved number never reaches the
    // conversion to int.
    return QSize(int(std::lround(std::min(size->width, limit))), int(std::lround(std::min(size->height, limit))));
}

void saveContentSize(QSize size, platform::Settings& defaults) {
    defaults.set(MaskInspection::sizeDefaultsKey, MaskInspection::sizeText(fromQSize(size)));
}

// Creates the view first, since the control actions capture it, then lays out the widgets, wires
// them and works out the size limits last, when the layout is complete. Cancel and commit are
// created but get their actions in present, because those need the session.
Built makeSheet(QWidget* parent, std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask,
                QSize parentContentSize, double screenVisibleHeight, const platform::Settings& defaults,
                MaskInspectionView::Environment environment) {
    Built built;
    auto* view = new MaskInspectionView(std::move(image), std::move(mask), std::move(environment));
    view->setObjectName(QStringLiteral("maskView"));
    QDialog* sheet = pelorin::ui::sheetWindow(int(MaskInspection::sheetWidth), parent);
    sheet->setWindowTitle(title);
    sheet->setObjectName(QStringLiteral("maskInspectionSheet"));

    const int scrollHeight = int(MaskInspection::scrollHeight(screenVisibleHeight));
    auto* scroll = new InspectionScroll(int(MaskInspection::minimumScrollWidth), scrollHeight);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setWidget(view);
    // The view keeps its fixed size of one widget pixel per image pixel; a resizable content
    // widget could be stretched to fill the area, and the brush works in the view's coordinates.
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMinimumSize(int(MaskInspection::minimumScrollWidth), scrollHeight);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    QSlider* feather = slider(0, 0, 20);
    feather->setObjectName(QStringLiteral("featherSlider"));
    QLabel* featherValue = valueLabel(QStringLiteral("0 px"), "featherValue");
    QSlider* expand = slider(0, -8, 8);
    expand->setObjectName(QStringLiteral("expandSlider"));
    QLabel* expandValue = valueLabel(QStringLiteral("0 px"), "expandValue");
    auto* include = new QCheckBox(QStringLiteral("Include region / uncheck to exclude"));
    include->setObjectName(QStringLiteral("includeCheckbox"));
    include->setChecked(true);
    QSlider* brush = slider(18, 0.5, 80, 10);
    brush->setObjectName(QStringLiteral("brushSlider"));
    QLabel* brushValue = valueLabel(QStringLiteral("18 px"), "brushValue");
    QLabel* status = label(QStringLiteral("Mask ready"));
    status->setObjectName(QStringLiteral("status"));

    auto* row1 = new QHBoxLayout();
    row1->setSpacing(8);
    row1->addWidget(label(QStringLiteral("Feather")));
    row1->addWidget(feather);
    row1->addWidget(featherValue);
    row1->addWidget(label(QStringLiteral("Expand / contract")));
    row1->addWidget(expand);
    row1->addWidget(expandValue);
    row1->addStretch(1);
    auto* row2 = new QHBoxLayout();
    row2->setSpacing(8);
    row2->addWidget(include);
    row2->addWidget(label(QStringLiteral("Brush radius")));
    row2->addWidget(brush);
    row2->addWidget(brushValue);
    row2->addWidget(status);
    row2->addStretch(1);
    auto* controlsStack = new QVBoxLayout();
    controlsStack->setSpacing(10);
    controlsStack->addLayout(row1);
    controlsStack->addLayout(row2);

    QPushButton* undo = button(QStringLiteral("Undo correction"), "undo");
    QPushButton* reset = button(QStringLiteral("Reset mask"), "reset");
    auto* background = new QComboBox();
    background->setObjectName(QStringLiteral("background"));
    background->addItems(backgrounds);
    auto* row3 = new QHBoxLayout();
    row3->setSpacing(10);
    row3->addWidget(undo);
    row3->addWidget(reset);
    row3->addWidget(label(QStringLiteral("Preview background")));
    row3->addWidget(background);
    row3->addStretch(1);

    QLabel* help = wrapping(helpText);
    help->setObjectName(QStringLiteral("help"));
    QLabel* caution = wrapping(QString::fromUtf8(BackgroundRemoval::inspectionCaution));
    caution->setObjectName(QStringLiteral("caution"));
    caution->setForegroundRole(QPalette::PlaceholderText);

    QPushButton* cancel = button(QStringLiteral("Cancel"), "cancel");
    QPushButton* commit = button(QStringLiteral("Composite\u2026"), "commit");
    commit->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(commit);

    auto* stack = new QWidget();
    auto* main = new QVBoxLayout(stack);
    main->setContentsMargins(20, 18, 20, 18);
    main->setSpacing(12);
    main->addWidget(caution);
    // The stretch factor gives the extra height of an enlarged sheet to the scroll area rather
    // than to the controls.
    main->addWidget(scroll, 1);
    main->addLayout(controlsStack);
    main->addLayout(row3);
    main->addWidget(help);
    main->addLayout(buttons);
    pelorin::ui::pin(stack, sheet);
    // Resizable between its limits, unlike the fixed sheets.
    sheet->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    stack->setMinimumWidth(0);

    // The busy state drives the commit button and the status text.
    auto showBusy = [commit, status](bool busy) {
        commit->setEnabled(!busy);
        status->setText(busy ? QStringLiteral("Updating mask\u2026") : QStringLiteral("Mask ready"));
    };
    view->setBusyChanged(showBusy);
    // The view starts its first rebuild in its constructor, before this callback was set, so the
    // current state has to be shown once by hand.
    showBusy(view->isBusy());

    auto& box = pelorin::ui::ActionBox::shared();
    box.connect(feather, &QSlider::valueChanged);
    box.registerAction(feather, [view, feather, featherValue] {
        // Copies the record, changes one field and hands it back. setRecord then adds an undo step
        // and asks for a rebuild, so each value the slider passes through while dragged is a step
        // of its own. The view's delay keeps quick changes from each starting a rebuild.
        BackgroundRemovalMaskRecord record = view->record();
        record.featherPx = feather->value();
        view->setRecord(std::move(record));
        featherValue->setText(pixels(feather->value()));
    });
    box.connect(expand, &QSlider::valueChanged);
    box.registerAction(expand, [view, expand, expandValue] {
        BackgroundRemovalMaskRecord record = view->record();
        record.expandPx = expand->value();
        view->setRecord(std::move(record));
        expandValue->setText(pixels(expand->value()));
    });
    box.connect(include, &QCheckBox::toggled);
    box.registerAction(include, [view, include] {
        // Affects squares painted from now on; those already in the record keep the mode they were
        // painted with.
        view->setIncludeMode(include->isChecked());
        view->update();
    });
    box.connect(brush, &QSlider::valueChanged);
    box.registerAction(brush, [view, brush, brushValue] {
        // The slider counts tenths of a pixel: a position of 185 is a radius of 18.5.
        const double radius = brush->value() / 10.0;
        view->setBrushRadius(radius);
        brushValue->setText(QString::asprintf("%.1f px", radius));
    });
    // Undo and reset move the sliders by code, under signal blockers: only the user's moves act.
    box.wire(undo, [view, feather, featherValue, expand, expandValue] {
        view->undoCorrection();
        // Without the blockers setValue would run the slider actions, and their setRecord would
        // put a new step on the history that the undo has just shortened. The labels are set by
        // hand below for the same reason: those actions do not run.
        const QSignalBlocker blockFeather(feather), blockExpand(expand);
        feather->setValue(view->record().featherPx);
        expand->setValue(view->record().expandPx);
        featherValue->setText(pixels(view->record().featherPx));
        expandValue->setText(pixels(view->record().expandPx));
    });
    // Ctrl+Z undoes a correction, as the button does (the menu bar's key cannot reach a sheet
    // while the sheet blocks its window).
    auto* undoKey = new QShortcut(QKeySequence::Undo, sheet);
    undoKey->setContext(Qt::WindowShortcut);
    QObject::connect(undoKey, &QShortcut::activated, undo, [undo] {
        // Going through the button runs the same action, with its slider updates, instead of
        // calling the view directly.
        if (undo->isEnabled()) undo->click();
    });
    box.wire(reset, [view, feather, featherValue, expand, expandValue] {
        // The view goes back to its default record with no region edits. This is itself a step, so
        // Undo brings the corrections back.
        view->resetCorrections();
        const QSignalBlocker blockFeather(feather), blockExpand(expand);
        feather->setValue(0);
        expand->setValue(0);
        featherValue->setText(pixels(0));
        expandValue->setText(pixels(0));
    });
    // QComboBox emits activated only for a choice by the user, so setting the index by code would
    // not run this action.
    box.connect(background, qOverload<int>(&QComboBox::activated));
    box.registerAction(background, [view, background] {
        const QString name = background->currentIndex() >= 0 ? background->currentText() : backgrounds.front();
        view->setPreviewBackground(name);
    });

    // Sizes: the wrapping texts measured at the scroll area's width.
    sheet->layout()->activate();
    const int width = std::max(int(MaskInspection::sheetWidth), sheet->layout()->minimumSize().width());
    // Wrapped labels get taller as they get narrower, so the height is asked for at the width
    // chosen above; the plain size hint could cut off text.
    const int height = sheet->layout()->hasHeightForWidth() ? sheet->layout()->totalHeightForWidth(width)
                                                            : sheet->layout()->sizeHint().height();
    const QSize minimum(width, height);
    const QSize maximum = toQSize(MaskInspection::maxContentSize(fromQSize(parentContentSize), fromQSize(minimum)));
    sheet->setMinimumSize(minimum);
    sheet->setMaximumSize(maximum);
    if (auto saved = savedContentSize(defaults)) {
        // The saved size may come from another screen or parent window, while both limits are
        // worked out afresh for this one, so it is fitted between them before use.
        sheet->resize(toQSize(MaskInspection::clamp(fromQSize(*saved), fromQSize(minimum), fromQSize(maximum))));
    } else {
        sheet->resize(minimum);
    }

    built.sheet = sheet;
    built.view = view;
    built.scroll = scroll;
    built.cancel = cancel;
    built.commit = commit;
    // closingStep unregisters exactly these, so a control that gains an action must be added here
    // as well.
    built.controls = {feather, expand, include, brush, cancel, commit, undo, reset, background};
    built.minContentSize = minimum;
    return built;
}

// Checks the input, builds the sheet, ties its ways of closing to one session and opens it without
// waiting. The outcome arrives later through `done`.
QDialog* present(QWidget* parent, std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask, Done done,
                 MaskInspectionView::Environment environment) {
    // Tested before anything is moved or built, because the view's constructor throws on a missing
    // photo or a malformed mask.
    if (!image || !MaskInspection::acceptsMask(mask)) return nullptr;
    const QSize parentContent = parent ? parent->window()->size() : QSize();
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // 800 stands in for the height when no screen is known.
    const double screenHeight = screen ? screen->availableGeometry().height() : 800;

    auto session = std::make_shared<Session>();
    session->built = makeSheet(parent, std::move(image), std::move(mask), parentContent, screenHeight,
                               *platform::Settings::standard(), std::move(environment));
    session->sheet = session->built.sheet;
    session->done = std::move(done);
    // The closing callback holds the session weakly, so it does not prolong its life; once the
    // session is gone, the callback does nothing.
    std::weak_ptr<Session> weak = session;
    session->closing = new SheetClosing(session->built.sheet, [weak] {
        if (auto s = weak.lock()) closingStep(s, false, true);
    });
    auto& box = pelorin::ui::ActionBox::shared();
    // Both actions pass false for `alreadyHiding`, since the dialog is still open and closingStep
    // has to close it.
    box.wire(session->built.cancel, [session] { closingStep(session, false, false); });
    box.wire(session->built.commit, [session] { closingStep(session, true, false); });
    session->built.sheet->open();
    return session->built.sheet;
}

} // namespace MaskInspectionSheet

} // namespace pelorin::subject::ui
