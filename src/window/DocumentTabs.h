// The ordered list of open photos with the active one, its activation clock and one change
// callback. It knows nothing of windows: the main window holds one and reads the documents.
// Main thread only; onChange runs inside the operation, after the state is complete.
#pragma once
#include "window/PhotoDocument.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::window {

// The strip split into drawn tabs and an overflow menu that lists every photo.
struct TabOverflow {
    struct MenuEntry {
        std::string id;
        bool isActive = false;
        bool operator==(const MenuEntry&) const = default;
    };
    std::vector<std::string> visible;
    bool showsChevron = false;
    std::vector<MenuEntry> menu;
    bool operator==(const TabOverflow&) const = default;
};

class DocumentTabs {
public:
    using Document = std::shared_ptr<PhotoDocument>;
    using KeyForPath = std::function<std::string(const std::filesystem::path&)>;

    static constexpr double minTabWidth = 96.0;
    static constexpr double chevronWidth = 28.0;

    explicit DocumentTabs(KeyForPath keyForPath = &PhotoDocument::standardizedKey);

    const std::vector<Document>& documents() const { return documents_; }
    const std::optional<std::string>& activeID() const { return activeID_; }
    std::size_t count() const { return documents_.size(); }
    bool isEmpty() const { return documents_.empty(); }
    Document activeDocument() const;
    std::optional<std::size_t> activeIndex() const;
    Document document(const std::string& id) const;
    std::optional<std::size_t> index(const std::string& id) const;
    Document documentForKey(const std::string& key) const;

    std::vector<std::string> open(const std::vector<std::filesystem::path>& paths);
    void activate(const std::string& id);
    void close(const std::string& id);
    void closeActive();
    void closeAll();
    void activateNext() { step(1); }
    void activatePrevious() { step(-1); }
    void move(long long from, long long to);

    // Non-finite inputs or a minWidth of 0 or less are clamped rather than trusted.
    TabOverflow overflowSplit(const std::vector<double>& widths, double available, double minWidth = minTabWidth,
                              double chevronWidth = DocumentTabs::chevronWidth) const;

    std::function<void()> onChange;

private:
    struct Snapshot {
        std::vector<std::string> ids;
        std::optional<std::string> active;
    };
    Snapshot snapshot() const;
    void setActive(const std::string& id);
    void notifyIfChanged(const Snapshot& before);
    void step(int offset);

    std::vector<Document> documents_;
    std::optional<std::string> activeID_;
    int clock_ = 0;
    KeyForPath keyForPath_;
};

} // namespace pelorin::window
