// The tab commands of the document window: the command table behind the File and Window menu
// items, key matching with the table's modifier masks, the enabling rule, wrap-around of tab
// indices, the Window menu's photo list, and the texts of the close confirmations.
// Pure data and functions; the menus themselves are built by the window library.
#pragma once
#include "window/DocumentTabs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::window {

struct TabCommand {
    enum class Kind { activate, next, previous, closeActive, closeAll, exportAll };
    Kind kind = Kind::next;
    std::string id; // activate only
    static TabCommand activate(std::string id) { return {Kind::activate, std::move(id)}; }
    static TabCommand of(Kind kind) { return {kind, {}}; }
    bool operator==(const TabCommand&) const = default;
};

// Whether closing a photo would throw away work that was not exported; a mask under inspection
// is such work too.
namespace TabCloseRule {
bool needsCloseConfirm(const PhotoDocument& document);
bool needsCloseConfirm(bool canvasConfirmed, bool exportedSinceCanvas, bool bgMaskInspected, bool bgCompositeSaved);
} // namespace TabCloseRule

namespace TabCommands {

enum class Menu { file, window };

// The modifiers a key is pressed with, as this desktop names them.
struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool operator==(const Modifiers&) const = default;
};
inline constexpr int documentItemTag = 8640;
inline constexpr char32_t backTab = 0x19;

struct Entry {
    std::string id;
    Menu menu;
    std::string title;
    std::string key; // one character, or empty
    Modifiers mods;
    TabCommand command;
    bool hasItem = true; // false: a key alone, answered in the menu by the File menu's Close
};

struct DocumentEntry {
    std::string id;
    std::string title; // the file name, never shortened
    bool isActive = false;
    bool operator==(const DocumentEntry&) const = default;
};

struct NormalizedKey {
    std::string key;
    Modifiers modifiers;
    bool operator==(const NormalizedKey&) const = default;
};

const std::vector<Entry>& entries();
const Entry* entry(const std::string& id);
// The Window menu's rows that have an item, in table order.
std::vector<const Entry*> windowMenuEntries();
std::vector<DocumentEntry> documentEntries(const DocumentTabs& tabs);

NormalizedKey normalizedKey(const std::string& key, Modifiers modifiers);
std::optional<TabCommand> commandForKey(const std::string& key, Modifiers modifiers);
// The command of a menu item that carries `kind`; `representedID` is the photo id a Window-menu
// item carries, when it carries one.
std::optional<TabCommand> commandForItem(std::optional<TabCommand::Kind> kind,
                                         const std::optional<std::string>& representedID);
bool isEnabled(const TabCommand& command, std::size_t tabCount, bool interactive);
std::optional<std::size_t> wrappedIndex(std::optional<long long> active, long long count, long long step);

bool closeAllNeedsConfirm(std::size_t unsavedCount);
std::string closeAllTitle(std::size_t count);
std::string closeAllText(const std::vector<DocumentTabs::Document>& unsaved, std::size_t total);
// The informative text of the one-tab close confirmation.
std::string closeConfirmText(const PhotoDocument& document);

} // namespace TabCommands
} // namespace pelorin::window
