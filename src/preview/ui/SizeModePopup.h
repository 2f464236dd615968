// The Qt pop-up of size modes: a QComboBox that mirrors a SizeModeMenu::ItemList (separators take
// an index; headers are disabled items; each mode item carries its tag). The inspector and the
// recipe output editor fill, select and read it through these functions.
//
// Main thread only. Filling and selecting happen under a QSignalBlocker: no signal reaches the
// caller's handlers.
#pragma once
#include "preview/SizeModeMenu.h"

#include <optional>

class QComboBox;

namespace pelorin::preview::ui::SizeModePopup {

// Replaces the pop-up's items and selection by the list's.
void show(QComboBox* popup, const SizeModeMenu::ItemList& list);
// The pop-up's items and selection as a list.
SizeModeMenu::ItemList list(const QComboBox* popup);

void populate(QComboBox* popup, engine::SizeMode selecting);
void populateExactSize(QComboBox* popup, engine::SizeMode selecting);
void select(engine::SizeMode mode, QComboBox* popup);
void selectExactSize(engine::SizeMode mode, QComboBox* popup);
std::optional<engine::SizeMode> selectedMode(const QComboBox* popup);

} // namespace pelorin::preview::ui::SizeModePopup
