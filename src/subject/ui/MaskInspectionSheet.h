// The sheet in which the user inspects and corrects the AI foreground mask before a background
// is removed: the inspection view at 100 % in a scroll area, feather, expand/contract, brush
// mode and size, undo, reset and the preview background; "Composite…" or Cancel.
#pragma once
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Image.h"
#include "platform/Settings.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ForegroundMask.h"
#include "subject/ui/MaskInspectionView.h"

class QDialog;
class QPushButton;
class QScrollArea;
class QSlider;
class QWidget;

namespace pelorin::subject::ui {

// Main thread only. The sheet remembers its content size under "PelorinMaskSheetSize" in the
// user defaults ("{W, H}"), read when it is built and written whenever it closes.
namespace MaskInspectionSheet {

// The result of an inspection, and whether the user committed (true) or cancelled.
using Done = std::function<void(MaskInspectionResult result, bool committed)>;

struct Built {
    QDialog* sheet = nullptr;
    MaskInspectionView* view = nullptr;
    QScrollArea* scroll = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* commit = nullptr;
    // Every control with an action, in the order feather slider, expand slider, include checkbox,
    // brush slider, Cancel, commit, undo, reset, background pop-up.
    std::vector<QWidget*> controls;
    QSize minContentSize;
};

// Builds the sheet on `parent` and opens it window-modal; returns at once with the sheet.
// `done` is called exactly once, after the sheet has closed, however it closes (Cancel, Escape,
// the window manager, the parent going away: all cancel; "Composite…" or Return: commit, only
// when the mask is not being rebuilt). A mask whose value count is not width × height is refused
// before anything opens: the result is null and `done` is never called.
QDialog* present(QWidget* parent, std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask, Done done,
                 MaskInspectionView::Environment environment = MaskInspectionView::Environment::standard());

// Builds and wires everything except Cancel and commit. `screenVisibleHeight` sizes the scroll
// area; `defaults` holds the saved size. Throws std::invalid_argument for a malformed mask.
Built makeSheet(QWidget* parent, std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask,
                QSize parentContentSize, double screenVisibleHeight, const platform::Settings& defaults,
                MaskInspectionView::Environment environment = MaskInspectionView::Environment::standard());

// A horizontal slider 170 wide for values minimum … maximum in steps of 1 / `scale` (the brush
// uses tenths); value() / scale is the value. No action until one is registered.
QSlider* slider(double value, double minimum, double maximum, int scale = 1);

std::optional<QSize> savedContentSize(const platform::Settings& defaults);
void saveContentSize(QSize size, platform::Settings& defaults);

} // namespace MaskInspectionSheet

} // namespace pelorin::subject::ui
