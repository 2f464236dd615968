/*
 * Builds the entries of a size-mode pop-up as plain data and translates between entries and modes
 * by tag. populate and populateExactSize lay down the fixed entries first and then hand the list
 * to a select function, which may lengthen it. selectedMode goes the other way, from the chosen
 * index through the tag to a mode. Separators, headers and the off item carry tag 0, which mode
 * turns into nothing.
 */
#include "preview/SizeModeMenu.h"

namespace pelorin::preview {

using engine::SizeMode;

namespace SizeModeMenu {

namespace {

constexpr std::array<SizeMode, 4> targetModes = {SizeMode::longEdge, SizeMode::width, SizeMode::height,
                                                 SizeMode::boundingBox};

void addMode(SizeMode mode, ItemList& list) {
    list.items.push_back({.separator = false, .title = std::string(mode.title()), .tag = tag(mode), .enabled = true});
}

void addSeparator(ItemList& list) { list.items.push_back({.separator = true, .title = {}, .tag = 0, .enabled = true}); }

} // namespace

bool isQuick(SizeMode mode) { return mode == SizeMode::x2 || mode == SizeMode::x4 || mode == SizeMode::x8; }

// The tag follows the order of allCases, so reordering that list changes the tags items get.
int tag(SizeMode mode) {
    const auto& all = SizeMode::allCases();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == mode) return static_cast<int>(i) + 1;
    return 0;
}

std::optional<SizeMode> mode(int tag) {
    const auto& all = SizeMode::allCases();
    if (tag < 1 || tag > static_cast<int>(all.size())) return std::nullopt;
    return all[static_cast<std::size_t>(tag - 1)];
}

ItemList populate(SizeMode selecting) {
    ItemList list;
    list.items.push_back({.separator = false, .title = std::string(enlargeHeader), .tag = 0, .enabled = false});
    for (SizeMode m : quickModes) addMode(m, list);
    addSeparator(list);
    list.items.push_back({.separator = false, .title = std::string(setSizeHeader), .tag = 0, .enabled = false});
    for (SizeMode m : targetModes) addMode(m, list);
    select(selecting, list);
    return list;
}

ItemList populateExactSize(SizeMode selecting) {
    ItemList list;
    list.items.push_back({.separator = false, .title = std::string(exactSizeOffTitle), .tag = 0, .enabled = true});
    addSeparator(list);
    for (SizeMode m : targetModes) addMode(m, list);
    selectExactSize(selecting, list);
    return list;
}

// A mode missing from the ten entries of populate gets a separator at index 10 and its own item at
// 11, which is then selected.
void select(SizeMode m, ItemList& list) {
    const int wanted = tag(m);
    auto find = [&]() -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.items.size(); ++i)
            if (!list.items[i].separator && list.items[i].tag == wanted) return i;
        return std::nullopt;
    };
    auto index = find();
    if (!index) {
        addSeparator(list);
        addMode(m, list);
        index = list.items.size() - 1;
    }
    list.selected = index;
}

void selectExactSize(SizeMode m, ItemList& list) {
    if (!isQuick(m)) {
        select(m, list);
        return;
    }
    // The off item is found by its title, because its tag 0 marks no mode. A list without it keeps
    // the selection it had.
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (!list.items[i].separator && list.items[i].title == exactSizeOffTitle) {
            list.selected = i;
            return;
        }
    }
}

std::optional<SizeMode> selectedMode(const ItemList& list) {
    // The index is checked against the size, since items can change after the selection was made.
    if (!list.selected || *list.selected >= list.items.size()) return std::nullopt;
    const Item& item = list.items[*list.selected];
    if (item.separator || !item.enabled) return std::nullopt;
    return mode(item.tag);
}

} // namespace SizeModeMenu

} // namespace pelorin::preview
