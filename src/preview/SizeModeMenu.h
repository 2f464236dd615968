// The size-mode pop-up's model (which items, which tags, what is selected) and the text of a
// size value, shared by the inspector, the recipe output editor and recipe summaries.
//
// Pure functions and plain values; safe from any thread. The Qt pop-up mirrors an ItemList.
#pragma once
#include "engine/DimensionResolver.h"
#include "export/ExportOptions.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::preview {

namespace SizeModeMenu {

inline constexpr std::array<engine::SizeMode, 3> quickModes = {engine::SizeMode::x2, engine::SizeMode::x4,
                                                               engine::SizeMode::x8};
// The quick modes, then the target modes; percent is appended only on demand.
inline constexpr std::array<engine::SizeMode, 7> offered = {engine::SizeMode::x2,         engine::SizeMode::x4,
                                                            engine::SizeMode::x8,         engine::SizeMode::longEdge,
                                                            engine::SizeMode::width,      engine::SizeMode::height,
                                                            engine::SizeMode::boundingBox};

inline constexpr std::string_view enlargeHeader = "Enlarge by";
inline constexpr std::string_view setSizeHeader = "Set the size";
inline constexpr std::string_view exactSizeOffTitle = "Exact size: Off";

bool isQuick(engine::SizeMode mode);
// Position in SizeMode::allCases() plus one: 1 … 8. Tag 0 is for items that stand for no mode.
int tag(engine::SizeMode mode);
std::optional<engine::SizeMode> mode(int tag);

// One entry of the pop-up: a separator, or an item with a title, a tag and an enabled state.
struct Item {
    bool separator = false;
    std::string title;
    int tag = 0;
    bool enabled = true;

    bool operator==(const Item&) const = default;
};

// The pop-up's items and its selection (an index into items, or nothing).
struct ItemList {
    std::vector<Item> items;
    std::optional<std::size_t> selected;

    bool operator==(const ItemList&) const = default;
};

// "Enlarge by", 2×, 4×, 8×, separator, "Set the size", the four target modes; then `selecting`.
ItemList populate(engine::SizeMode selecting);
// "Exact size: Off", separator, the four target modes; a quick mode selects "Exact size: Off".
ItemList populateExactSize(engine::SizeMode selecting);
// Selects the mode's item, appending a separator and the item first when the list lacks it.
void select(engine::SizeMode mode, ItemList& list);
void selectExactSize(engine::SizeMode mode, ItemList& list);
// Nothing for no selection, a separator, a disabled item or an item without a mode.
std::optional<engine::SizeMode> selectedMode(const ItemList& list);

} // namespace SizeModeMenu

namespace InspectorView {
// The text of a size value in a size field (the export settings' formatter, which every size
// label uses): empty for values ≤ 0 (or NaN); percentages with up to four decimals and trailing
// zeros dropped; other modes the nearest whole number, halves away from zero. Values with no
// whole-number form in 64 bits give the empty text.
using exporting::formattedSizeValue;
} // namespace InspectorView

} // namespace pelorin::preview
