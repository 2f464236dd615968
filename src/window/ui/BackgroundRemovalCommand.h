// Remove Background (AI)… of the photo on screen: the foreground found off the main thread behind
// a progress sheet, the mask inspected and corrected in its sheet, the output kind and the
// location asked, the cut-out written with its receipt off the main thread, and the final alert.
// The photo's flags say while its mask is under inspection and while an accepted mask's commit is
// pending, so closing its tab and quitting ask.
//
// Main thread only. A run holds its photo by reference and the window through a QPointer; a run
// whose tab was closed drops its mask without a word, but a write that started finishes and reports.
#pragma once
#include "engine/SourceImage.h"
#include "subject/ForegroundMask.h"
#include "subject/ui/MaskInspectionSheet.h"
#include "window/BackgroundRemovalWork.h"

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QMessageBox;
class QWidget;

namespace pelorin::window::ui {

class DocumentWindow;

namespace BackgroundRemovalCommand {

struct Services {
    // Why no mask can be made here (the segmentation model is missing or damaged); nothing when it can.
    std::function<std::optional<std::string>()> unavailableReason;
    std::function<BackgroundRemovalWork::Upright(const engine::SourceImage&)> uprightMask;
    // Opens the inspection sheet on the window (MaskInspectionSheet::present).
    std::function<QDialog*(QWidget*, std::shared_ptr<const engine::PixelImage>, subject::ForegroundMask,
                           subject::ui::MaskInspectionSheet::Done)>
        inspect;
    // The export run's collaborators for the write (its publication).
    exporting::Dependencies collaborators;
    // Called as the mask's making and the write end: the allocator's free pages that their threads
    // left go back to the system, as the export queue's do when it goes idle
    // (platform::process::returnFreeMemory).
    std::function<void()> returnFreeMemory;

    static Services live();
};
Services& services();

void removeBackground(DocumentWindow& window);

// The sheet while the mask is made: what runs and where, a bar of work of unknown length, and
// Stop, which a click or Escape presses (never Return) and which runs `stopped` as the sheet
// closes. Window-modal on `window`, deleted on close, not yet open.
QMessageBox* progressSheet(QWidget* window, std::function<void()> stopped);

// Close reached the photo under the inspection sheet (`id`, or whichever it is when none is
// named): asks whether to discard the mask and close its tab, and answers true; false when no
// inspection of that photo is open.
bool askToCloseInspectedTab(DocumentWindow& window, const std::optional<std::string>& id);

} // namespace BackgroundRemovalCommand

} // namespace pelorin::window::ui
