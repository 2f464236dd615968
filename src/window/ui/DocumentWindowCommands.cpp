// The document window's inspector wiring and view commands: what each inspector change does to
// the photo's settings, the stored defaults and the preview; the render strip's buttons; zoom,
// compare and the inspector column.
#include "window/ui/DocumentWindow.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "export/ExportController.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "preview/ui/RenderProgress.h"
#include "ui/Beep.h"

#include <QComboBox>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>

namespace pelorin::window::ui {

namespace {
// Matches the fixed width buildContent gives both the inspector box and the view inside it. If one
// changes without the others, the first toggle jumps to a different width or cuts the view off.
constexpr int inspectorColumnWidth = 280;
constexpr int inspectorAnimationMs = 180;
} // namespace

// The settings handlers share one shape: take a copy of the session's options, change it, hand it
// back with setOptions, then queue the stored defaults with saveOptionsSoon. Editing the copy
// alone changes nothing. The callbacks hold a QPointer rather than this, so one that arrives after
// the window is gone returns without touching it.
void DocumentWindow::wireInspector() {
    QPointer<DocumentWindow> weak(this);
    inspector_->onSizeChanged = [weak] {
        if (!weak) return;
        auto& w = *weak;
        // Each pass reads the options back after the previous pass stored them, so the four
        // single-field changes add up. Mode, value and box travel together because the callback
        // doesn't say which of them moved.
        for (auto change :
             {+[](exporting::ExportOptions&o, const preview::ui::InspectorView&i) { o.sizeMode = i.sizeMode(); },
              +[](exporting::ExportOptions&o, const preview::ui::InspectorView&i) { o.sizeValue = i.sizeValue(); },
              +[](exporting::ExportOptions&o, const preview::ui::InspectorView&i) { o.boxWidth = i.boxWidth(); },
              +[](exporting::ExportOptions&o, const preview::ui::InspectorView&i) { o.boxHeight = i.boxHeight(); }}) {
            auto o = w.session_->options();
            change(o, *w.inspector_);
            w.session_->setOptions(o);
        }
        // Runs after the options are stored, since it takes no argument and has to find the new
        // size for itself.
        w.updatePreviewScale();
        w.saveOptionsSoon();
        w.refresh();
    };
    inspector_->onFormat = [weak](std::optional<engine::ExportFormat> format) {
        if (!weak) return;
        auto o = weak->session_->options();
        // An empty optional stands for "Same as source", so the flag is set and cleared here in
        // step with the choice.
        o.formatFollowsSource = !format.has_value();
        if (format) o.format = *format; // "Same as source" keeps the last concrete format
        weak->session_->setOptions(o);
        weak->updatePreviewScale();
        weak->saveOptionsSoon();
        weak->refresh();
    };
    inspector_->onKeepProfile = [weak](bool keep) {
        if (!weak) return;
        auto o = weak->session_->options();
        o.colourPolicy.profilePolicy = keep ? engine::ProfilePolicy::keep : engine::ProfilePolicy::srgb;
        weak->session_->setOptions(o);
        weak->compareView_->setKeepProfile(keep); // invalidates the tiles only on a real change
        weak->saveOptionsSoon();
    };
    inspector_->onStripGPS = [weak](bool strip) {
        if (!weak) return;
        auto o = weak->session_->options();
        // Unlike the profile or the method, this goes to the options alone: location metadata
        // changes no pixel, so the compare view isn't told.
        o.colourPolicy.gps = strip ? engine::MetadataToggle::strip : engine::MetadataToggle::keep;
        weak->session_->setOptions(o);
        weak->saveOptionsSoon();
    };
    inspector_->onMethod = [weak](engine::ResampleMethod method) {
        if (!weak) return;
        auto o = weak->session_->options();
        o.method = method;
        weak->session_->setOptions(o);
        // Has to come before the button is synced, because the view may switch its own compare
        // state in response and the button is then set from the view's model. setChecked doesn't
        // emit clicked, so toggleCompare isn't run a second time.
        weak->compareView_->setMethod(method);
        // Choosing the AI method turns the comparison on and the zoom to 100%; the button (and the
        // menu's check), the zoom and the caption follow.
        weak->compareButton_->setChecked(weak->compareView_->model().compare());
        weak->saveOptionsSoon();
        weak->refresh();
    };
    inspector_->onEstimateStrength = [weak](double strength) {
        if (!weak) return;
        auto o = weak->session_->options();
        o.estimateStrength = strength;
        weak->session_->setOptions(o);
        // The preview gets the strength directly, as it doesn't read it from the options stored
        // above.
        weak->compareView_->setEstimateStrength(strength);
        weak->saveOptionsSoon();
    };
    inspector_->onSettings = [weak] {
        if (weak) weak->showExportSettings();
    };
    inspector_->onCanvas = [weak] {
        if (weak) weak->showCanvasPreview();
    };
    inspector_->onExport = [weak] {
        if (weak) weak->exportDocument();
    };
}

void DocumentWindow::wireRenderStrip() {
    // The strip's row keeps its 58 points while the strip is hidden, so a render starting or
    // ending never moves the preview under the user.
    QSizePolicy policy = renderStrip_->sizePolicy();
    // Qt layouts drop a hidden widget's space by default; this flag is what keeps the row. The
    // policy is read, changed and set back so that its other parts stay as they were.
    policy.setRetainSizeWhenHidden(true);
    renderStrip_->setSizePolicy(policy);
    QPointer<DocumentWindow> weak(this);
    compareView_->onRenderProgress = [weak](const preview::RenderProgressModel& model,
                                            const preview::RenderStripContext& context) {
        if (weak) weak->renderStrip_->apply(model, context);
    };
    renderStrip_->onCancel = [weak] {
        if (weak) weak->compareView_->cancelRendering();
    };
    // Only after a cancel: a new render at once, without the start gate.
    renderStrip_->onRender = [weak] {
        if (weak) weak->compareView_->resumeRendering();
    };
}

// activated and clicked fire for the user's own actions and not for setCurrentIndex or setChecked,
// so code that updates these controls to match the model doesn't set off the commands again.
void DocumentWindow::connectViewCommands() {
    connect(zoomPopup_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { zoomChanged(); });
    // Passes true because a checkable button has already flipped by the time clicked arrives.
    connect(compareButton_, &QToolButton::clicked, this, [this] { toggleCompare(true); });
    connect(inspectorButton_, &QToolButton::clicked, this, [this] { toggleInspector(true); });
}

// Folds a burst of changes, such as a slider drag, into one write. The first call queues a block
// on the main thread; calls made before it runs just replace pendingSave_. Three changes in a row
// therefore give one save, holding the third.
void DocumentWindow::saveOptionsSoon() {
    // Read before the assignment below, which would make the answer true for the first call as
    // well.
    const bool scheduled = pendingSave_.has_value();
    pendingSave_ = session_->options();
    if (scheduled) return;
    QPointer<DocumentWindow> weak(this);
    platform::asyncMain([weak] {
        if (!weak || !weak->pendingSave_) return;
        const auto o = std::move(*weak->pendingSave_);
        // Emptied before saving, so a change that comes later counts as unscheduled and queues its
        // own block. Left filled, it would stop later changes from being saved.
        weak->pendingSave_.reset();
        o.save();
    });
}

// ---- Export Full Resolution…

void DocumentWindow::exportDocument() {
    // The command reaches the window through these callbacks, asking for the active document when
    // it needs it instead of being handed one here.
    SinglePhotoExportCommand::exportDocument(
        {.widget = this,
         .activeDocument = [this] { return session_->activeDocument(); },
         .setExporting = [this](DocumentTabs::Document document) { setExporting(std::move(document)); },
         .refresh = [this] { refresh(); },
         .present = [this](const std::exception_ptr& error, const std::string& title) { present(error, title); }});
}

// Returns true when the close must not go ahead, after telling the user which photo is being
// exported. A hidden window is let through even while exporting.
bool DocumentWindow::refuseCloseDuringExport() {
    if (!exporting_ || !isVisible()) return false;
    SinglePhotoExportCommand::refuseClose(this, exporting_->path);
    return true;
}

// ---- Export All Tabs

void DocumentWindow::exportAllTabs() {
    const DocumentTabs& tabs = session_->tabs();
    // Beeps and does nothing when a sheet is already up, when there are fewer than two tabs, or
    // when no folder chooser is installed. The count check also guarantees that items.front()
    // below exists.
    if (sheetAttached() || tabs.count() < 2 || !hooks_.chooseExportAllFolder) {
        pelorin::ui::beep();
        return;
    }
    // Fixed now: the photos open at this moment, each with its own settings.
    std::vector<std::pair<std::filesystem::path, exporting::ExportOptions>> items;
    // resolvedFormat settles "same as source" per photo here, so the list no longer depends on the
    // tabs when the folder is finally chosen.
    for (const auto& d : tabs.documents()) items.emplace_back(d->path, d->options.resolvedFormat(d->path));
    const auto active = session_->activeDocument();
    // The chooser starts in the active photo's folder, or in the first tab's when no document is
    // active.
    const std::filesystem::path suggested = (active ? active->path : items.front().first).parent_path();
    QPointer<DocumentWindow> weak(this);
    // items is captured by copy, since the answer may come after this method has returned. No
    // folder means the user cancelled, and nothing is submitted.
    hooks_.chooseExportAllFolder(suggested, this, [weak, items](std::optional<std::filesystem::path> folder) {
        if (!folder || !weak) return;
        for (const auto& job : ExportAllTabs::jobs(items, *folder, ExportAllTabs::outputTemplate)) {
            // The window is checked again for each job, because submitting one could run code that
            // closes it. Jobs go to the hook if there is one, otherwise to the shared export
            // controller.
            if (weak && weak->hooks_.submitExportAll) weak->hooks_.submitExportAll(job);
            else exporting::ExportController::shared().submit(ExportAllTabs::submission(job));
        }
    });
}

// ---- zoom

void DocumentWindow::applyZoom(preview::CompareZoom zoom) {
    // The centre must be taken before the zoom changes, while the view still has its old scale.
    // Scrolling back to it comes last, once the view has its new size; earlier, the scroll bars
    // would still have the old range and could clamp the position.
    const auto centre = centerOutputPoint();
    compareView_->setZoom(zoom);
    compareView_->model().updateSize();
    compareView_->update();
    refresh();
    if (centre) scrollToOutputPoint(centre->first, centre->second);
}

void DocumentWindow::zoomChanged() {
    const int index = zoomPopup_->currentIndex();
    const auto& ladder = preview::CompareGeometry::zoomLadder;
    // Entry 0 is "Fit" and the ladder follows in order, so entry 1 is ladder[0] and entry 3 is
    // ladder[2]. Anything outside that range, including the -1 of an empty selection, falls back
    // to fit.
    if (index >= 1 && index <= static_cast<int>(ladder.size()))
        applyZoom(preview::CompareZoom::percent(ladder[static_cast<std::size_t>(index - 1)]));
    else applyZoom(preview::CompareZoom::fit());
}

void DocumentWindow::viewFit() { applyZoom(preview::CompareZoom::fit()); }

void DocumentWindow::viewActualSize() {
    auto d = session_->activeDocument();
    // A document without an engine has no result to zoom, so the command does nothing; stepZoom
    // has the same check.
    if (!d || !d->engine) return;
    applyZoom(preview::CompareZoom::percent(100));
}

void DocumentWindow::zoomIn() { stepZoom(true); }
void DocumentWindow::zoomOut() { stepZoom(false); }

void DocumentWindow::stepZoom(bool increasing) {
    auto d = session_->activeDocument();
    if (!d || !d->engine) return;
    const auto current = compareView_->model().zoom();
    // The view's factor as a whole percentage, rounded to the nearest: 0.337 gives 34, where a
    // plain cast would give 33. It gives zoomStep a number to step from when the current zoom is
    // fit, which has no percentage of its own.
    const int fitPercent = static_cast<int>(std::round(compareView_->zoomFactor() * 100));
    applyZoom(preview::CompareGeometry::zoomStep(current, fitPercent, increasing));
}

// ---- compare and the inspector column

QVariantAnimation* DocumentWindow::inspectorAnimation() const { return inspectorAnimation_.data(); }

void DocumentWindow::toggleCompare(bool fromButton) {
    // A call from elsewhere, such as a menu, has to flip the button itself. For a click Qt has
    // done so already, and a second flip would undo it. Either way the button's state decides what
    // follows.
    if (!fromButton) compareButton_->setChecked(!compareButton_->isChecked());
    compareView_->setCompare(compareButton_->isChecked());
    compareView_->update();
}

void DocumentWindow::toggleInspector(bool fromButton) {
    if (!fromButton) inspectorButton_->setChecked(!inspectorButton_->isChecked());
    const bool shown = inspectorButton_->isChecked();
    const int target = shown ? inspectorColumnWidth : 0;
    // Shown before the animation starts, or the column would grow unseen.
    if (shown) inspectorBox_->show();
    // stop() doesn't emit finished, so the old animation's hide step is skipped. It also has to
    // stop before the immediate path below, or its next tick would overwrite the width set there.
    if (inspectorAnimation_) inspectorAnimation_->stop(); // a second toggle takes over from where the first was
    // A window that isn't on screen, or a user who asks for reduced motion, gets the final state
    // at once.
    const bool animate = isVisible() && !reduceMotion_();
    if (!animate) {
        inspectorBox_->setFixedWidth(target);
        inspectorBox_->setHidden(!shown);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(inspectorAnimationMs);
    // Starts from the present width: reopening a column caught at 120 while closing runs from 120
    // to 280, not from 0. The full duration applies however short the distance.
    animation->setStartValue(inspectorBox_->isHidden() ? 0 : inspectorBox_->width());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { inspectorBox_->setFixedWidth(value.toInt()); });
    QPointer<DocumentWindow> weak(this);
    connect(animation, &QVariantAnimation::finished, this, [weak] {
        // Hides the box after closing and leaves it shown after opening, going by the button at
        // that moment and not by a value captured at the start.
        if (weak) weak->inspectorBox_->setHidden(!weak->inspectorButton_->isChecked());
    });
    inspectorAnimation_ = animation;
    // The animation deletes itself when it ends or is stopped, so no other code should delete it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace pelorin::window::ui
