/*
 * Keeps the open photos in tab order and remembers the active one by id, so moving or closing
 * other tabs never changes which photo is active. Operations that may change the tabs take a
 * snapshot first, finish their work, then compare, which gives at most one onChange per call and
 * none when order and active id end up the same. closeAll skips the comparison, since emptying a
 * list that had photos is always a change.
 */
#include "window/DocumentTabs.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pelorin::window {

DocumentTabs::DocumentTabs(KeyForPath keyForPath) : keyForPath_(std::move(keyForPath)) {}

DocumentTabs::Document DocumentTabs::activeDocument() const { return activeID_ ? document(*activeID_) : nullptr; }

std::optional<std::size_t> DocumentTabs::activeIndex() const { return activeID_ ? index(*activeID_) : std::nullopt; }

DocumentTabs::Document DocumentTabs::document(const std::string& id) const {
    for (const auto& d : documents_)
        if (d->id == id) return d;
    return nullptr;
}

std::optional<std::size_t> DocumentTabs::index(const std::string& id) const {
    for (std::size_t i = 0; i < documents_.size(); ++i)
        if (documents_[i]->id == id) return i;
    return std::nullopt;
}

DocumentTabs::Document DocumentTabs::documentForKey(const std::string& key) const {
    for (const auto& d : documents_)
        if (d->key == key) return d;
    return nullptr;
}

DocumentTabs::Snapshot DocumentTabs::snapshot() const {
    Snapshot s;
    for (const auto& d : documents_) s.ids.push_back(d->id);
    s.active = activeID_;
    return s;
}

// Expects the id of a listed document, as it does not check before storing it. The clock advances
// even if that tab is already active, so lastActivated grows with each activation and the highest
// stamp marks the latest. It raises no callback; callers do that afterwards.
void DocumentTabs::setActive(const std::string& id) {
    activeID_ = id;
    ++clock_;
    if (auto d = document(id)) d->lastActivated = clock_;
}

void DocumentTabs::notifyIfChanged(const Snapshot& before) {
    auto now = snapshot();
    // The ids are compared in order, so a move counts as a change. Activating the active tab again
    // only renews its stamp and stays silent.
    if (now.ids == before.ids && now.active == before.active) return;
    if (onChange) onChange();
}

// Returns one id per path, in the order given. Paths A, B, A add two documents and return A's id,
// B's id and A's id again, leaving A active.
std::vector<std::string> DocumentTabs::open(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return {};
    auto before = snapshot();
    std::vector<std::string> result;
    for (const auto& path : paths) {
        auto key = keyForPath_(path);
        // The search includes documents added earlier in this loop, so two paths with the same key
        // in one call share a tab.
        if (auto existing = documentForKey(key)) {
            result.push_back(existing->id);
            continue;
        }
        auto d = std::make_shared<PhotoDocument>(path, key, exporting::ExportOptions());
        documents_.push_back(d);
        result.push_back(d->id);
    }
    // Only the last path is activated, even if it was open before, so a call stamps one document
    // however many it opens.
    if (!result.empty()) setActive(result.back());
    notifyIfChanged(before);
    return result;
}

void DocumentTabs::activate(const std::string& id) {
    if (!document(id)) return;
    auto before = snapshot();
    setActive(id);
    notifyIfChanged(before);
}

void DocumentTabs::close(const std::string& id) {
    auto i = index(id);
    if (!i) return;
    auto before = snapshot();
    // Worked out before the erase, because id may refer to a string inside the document about to
    // go.
    const bool wasActive = activeID_ == id;
    documents_.erase(documents_.begin() + static_cast<std::ptrdiff_t>(*i));
    if (documents_.empty()) {
        activeID_.reset();
    } else if (wasActive) {
        // The left neighbour takes over: closing index 2 activates index 1. Closing index 0
        // activates the tab that slid into its place.
        setActive(documents_[std::max<std::size_t>(*i, 1) - 1]->id);
    }
    notifyIfChanged(before);
}

void DocumentTabs::closeActive() {
    // A copy: closing replaces the active id the reference would point into.
    if (activeID_) close(std::string(*activeID_));
}

void DocumentTabs::closeAll() {
    if (documents_.empty()) return;
    documents_.clear();
    activeID_.reset();
    clock_ = 0;
    if (onChange) onChange();
}

void DocumentTabs::step(int offset) {
    auto active = activeIndex();
    if (documents_.size() < 2 || !active) return;
    auto before = snapshot();
    const long long n = static_cast<long long>(documents_.size());
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. With three tabs, stepping back from 0 gives -1, then 2, the last tab.
    const long long target = ((static_cast<long long>(*active) + offset) % n + n) % n;
    setActive(documents_[static_cast<std::size_t>(target)]->id);
    notifyIfChanged(before);
}

void DocumentTabs::move(long long from, long long to) {
    if (from < 0 || from >= static_cast<long long>(documents_.size())) return;
    auto before = snapshot();
    auto d = documents_[static_cast<std::size_t>(from)];
    documents_.erase(documents_.begin() + from);
    // The target counts positions after the removal: in A B C D, moving 0 to 2 gives B C A D. A
    // target outside the list goes to the nearest end, whereas a bad from is ignored above.
    to = std::clamp<long long>(to, 0, static_cast<long long>(documents_.size()));
    documents_.insert(documents_.begin() + to, d);
    notifyIfChanged(before);
}

TabOverflow DocumentTabs::overflowSplit(const std::vector<double>& widths, double available, double minWidth,
                                        double chevron) const {
    TabOverflow out;
    std::vector<std::string> ids;
    for (const auto& d : documents_) {
        ids.push_back(d->id);
        // Filled before the early return below, so the menu lists every photo even when all tabs
        // fit.
        out.menu.push_back({d->id, activeID_ == d->id});
    }
    const long long n = static_cast<long long>(ids.size());
    if (n == 0) return out;
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    // All tabs show if they fit at their own widths or squeezed to minWidth, with no room kept for
    // the chevron. Five tabs of 150 need 750, but at 96 each they need 480 and fit in 500.
    if (sum <= available || minWidth * static_cast<double>(n) <= available) {
        out.visible = ids;
        return out;
    }
    // A count from non-finite or out-of-range numbers is clamped before it becomes an integer.
    double raw = std::floor((available - chevron) / minWidth);
    // With 400 available and the default sizes, (400 - 28) / 96 is 3.875, so three tabs stay. At
    // least one is kept however narrow the strip.
    long long k = std::isnan(raw) ? 1 : static_cast<long long>(std::clamp(raw, 1.0, static_cast<double>(n)));
    out.visible.assign(ids.begin(), ids.begin() + k);
    if (activeID_ && std::find(ids.begin(), ids.end(), *activeID_) != ids.end() &&
        std::find(out.visible.begin(), out.visible.end(), *activeID_) == out.visible.end()) {
        // The active tab must stay in sight, so it takes the last visible place: with A to E,
        // three places and E active, the strip shows A, B, E.
        out.visible.pop_back();
        out.visible.push_back(*activeID_);
    }
    out.showsChevron = static_cast<long long>(out.visible.size()) < n;
    return out;
}

} // namespace pelorin::window
