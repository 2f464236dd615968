/*
 * Defines the tab commands as one static table and answers questions about them. A key press is
 * normalised and matched against the table by commandForKey, while a menu item's stored kind goes
 * through commandForItem; both yield a TabCommand that isEnabled can test against the tab count.
 * TabCloseRule decides whether closing loses work, and the text functions at the end word the
 * matching confirmations. Nothing here changes a document or a tab.
 */
#include "window/TabCommands.h"

#include <cctype>

namespace pelorin::window {

namespace TabCloseRule {
// Each kind of work counts as pending from its first flag until its second is set: a confirmed
// canvas until exported, an inspected mask until its composite is saved.
bool needsCloseConfirm(bool canvasConfirmed, bool exportedSinceCanvas, bool bgMaskInspected, bool bgCompositeSaved) {
    return (canvasConfirmed && !exportedSinceCanvas) || (bgMaskInspected && !bgCompositeSaved);
}
// An open mask inspection asks for confirmation by itself, whatever the four flags say, because
// its corrections exist nowhere else yet.
bool needsCloseConfirm(const PhotoDocument& d) {
    return d.bgMaskUnderInspection ||
           needsCloseConfirm(d.canvasConfirmed, d.exportedSinceCanvas, d.bgMaskInspected, d.bgCompositeSaved);
}
} // namespace TabCloseRule

namespace TabCommands {
namespace {

using K = TabCommand::Kind;

std::string fileName(const PhotoDocument& d) { return d.path.filename().string(); }

// Upper-cases the first character of ASCII text and of the Latin letters the texts start with.
std::string capitalised(std::string text) {
    // The casts to unsigned char are needed because the cctype functions are undefined for
    // negative char values, which bytes of UTF-8 text can be.
    if (!text.empty() && std::islower(static_cast<unsigned char>(text[0])))
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

// Built on first use and kept for the life of the program, so pointers into it stay valid. Ids and
// key combinations must stay unique, since both lookups stop at the first match.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"next_tab", Menu::window, "Show Next Tab", "\t", {.ctrl = true}, TabCommand::of(K::next)},
        {"previous_tab",
         Menu::window,
         "Show Previous Tab",
         "\t",
         {.ctrl = true, .shift = true},
         TabCommand::of(K::previous)},
        {"next_tab_alt", Menu::window, "Select Next Tab", "]", {.ctrl = true, .shift = true}, TabCommand::of(K::next)},
        {"previous_tab_alt",
         Menu::window,
         "Select Previous Tab",
         "[",
         {.ctrl = true, .shift = true},
         TabCommand::of(K::previous)},
        {"close_tab", Menu::file, "Close Tab", "w", {.ctrl = true}, TabCommand::of(K::closeActive), false},
        {"close_all", Menu::file, "Close All", "w", {.ctrl = true, .alt = true}, TabCommand::of(K::closeAll)},
        {"export_all", Menu::file, "Export All Tabs\u2026", "", {}, TabCommand::of(K::exportAll)},
    };
    return table;
}

// Returns null for an unknown id; the result points into the static table and must not be freed.
const Entry* entry(const std::string& id) {
    for (const auto& e : entries())
        if (e.id == id) return &e;
    return nullptr;
}

std::vector<const Entry*> windowMenuEntries() {
    std::vector<const Entry*> out;
    for (const auto& e : entries())
        if (e.menu == Menu::window && e.hasItem) out.push_back(&e);
    return out;
}

std::vector<DocumentEntry> documentEntries(const DocumentTabs& tabs) {
    std::vector<DocumentEntry> out;
    // With no active tab, or an id that matches none, no row is marked active.
    for (const auto& d : tabs.documents()) out.push_back({d->id, fileName(*d), tabs.activeID() == d->id});
    return out;
}

// Brings a key press to the form the table uses. Ctrl with backTab becomes a tab with ctrl and
// shift, which matches previous_tab.
NormalizedKey normalizedKey(const std::string& key, Modifiers modifiers) {
    if (key == std::string(1, static_cast<char>(backTab))) {
        modifiers.shift = true;
        return {"\t", modifiers};
    }
    // Shift can turn a bracket into a brace, so the brace is folded back; the modifiers stay as
    // passed, and the table's bracket rows still require shift.
    if (key == "}") return {"]", modifiers};
    if (key == "{") return {"[", modifiers};
    std::string lower = key;
    // Only the letter case is folded, not the shift flag: ctrl and "W" finds close_tab, but with
    // shift also held it matches nothing.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {lower, modifiers};
}

std::optional<TabCommand> commandForKey(const std::string& key, Modifiers modifiers) {
    const auto n = normalizedKey(key, modifiers);
    for (const auto& e : entries()) {
        // Rows without a key, such as export_all, would otherwise match an empty key pressed with
        // no modifiers.
        if (e.key.empty()) continue;
        // Modifiers must be equal, not merely contained, which keeps ctrl+w (close_tab) apart from
        // ctrl+alt+w (close_all).
        if (e.key == n.key && e.mods == n.modifiers) return e.command;
    }
    return std::nullopt;
}

std::optional<TabCommand> commandForItem(std::optional<TabCommand::Kind> kind,
                                         const std::optional<std::string>& representedID) {
    if (!kind) return std::nullopt;
    // Only activate needs a photo id; for other kinds a represented id is ignored, and activate
    // without one gives no command.
    if (*kind != K::activate) return TabCommand::of(*kind);
    if (representedID) return TabCommand::activate(*representedID);
    return std::nullopt;
}

bool isEnabled(const TabCommand& command, std::size_t tabCount, bool interactive) {
    if (!interactive) return false;
    switch (command.kind) {
    case K::next:
    case K::previous:
    // Moving between tabs and exporting all need at least two photos; closing and activating need
    // just one.
    case K::exportAll: return tabCount >= 2;
    case K::closeActive:
    case K::closeAll:
    case K::activate: return tabCount >= 1;
    }
    return false;
}

std::optional<std::size_t> wrappedIndex(std::optional<long long> active, long long count, long long step) {
    if (count < 2 || !active || *active < 0 || *active >= count) return std::nullopt;
    // Reducing step first keeps the sum from overflowing, and adding count repairs the negative
    // remainder C++ gives. With active 0, count 3 and step -1 the remainder is -1, then 2, the
    // last tab.
    return static_cast<std::size_t>(((*active + step % count) % count + count) % count);
}

bool closeAllNeedsConfirm(std::size_t unsavedCount) { return unsavedCount > 0; }

std::string closeAllTitle(std::size_t count) {
    return "Close " + std::to_string(count) + " " + (count == 1 ? "photo" : "photos") + " without exporting?";
}

std::string closeAllText(const std::vector<DocumentTabs::Document>& unsaved, std::size_t) {
    std::string list;
    // At most five names are listed; with seven unsaved photos the list ends in "and 2 more".
    for (std::size_t i = 0; i < unsaved.size() && i < 5; ++i) {
        if (i) list += ", ";
        list += "\u201C" + fileName(*unsaved[i]) + "\u201D";
    }
    if (unsaved.size() >= 6) list += " and " + std::to_string(unsaved.size() - 5) + " more";
    const std::string sentence = unsaved.size() == 1 ? list + " has work that was not exported."
                                                     : std::to_string(unsaved.size()) +
                                                           " of them have work that was not exported: " + list + ".";
    return sentence + " Closing every tab discards that work. The original photo files are not changed.";
}

std::string closeConfirmText(const PhotoDocument& d) {
    const std::string name = fileName(d);
    std::vector<std::string> parts;
    // These conditions mirror needsCloseConfirm; a new reason added there needs its own part here,
    // or the general sentence below is shown.
    if (d.canvasConfirmed && !d.exportedSinceCanvas)
        parts.push_back("the crop or framing you confirmed for \u201C" + name + "\u201D has not been exported");
    if (d.bgMaskUnderInspection || (d.bgMaskInspected && !d.bgCompositeSaved))
        parts.push_back("the AI background mask for \u201C" + name + "\u201D has not been saved");
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) body += (i ? ", and " : "") + parts[i];
    if (parts.empty()) body = "\u201C" + name + "\u201D has work that was not exported";
    return capitalised(body) + ". Closing this tab discards that work. The original photo file is not changed.";
}

} // namespace TabCommands
} // namespace pelorin::window
