/*
 * Keeps rendered tiles in a map, with a separate list of keys in storage order that decides
 * eviction. Storing and pinning both end in trim(), so the byte total, the map and the list must
 * change together. RenderHold is independent of the store: it counts outstanding holds and blocks
 * render threads on a condition variable until the count is zero or the hold is ended.
 */
#include "preview/PreviewTileStore.h"

#include <algorithm>
#include <limits>

namespace pelorin::preview {

PreviewTileStore::PreviewTileStore(std::int64_t byteBudget) : byteBudget_(byteBudget) {}

std::int64_t PreviewTileStore::cost(const SharedPreviewImage& image) {
    if (!image) return 0;
    const std::size_t c = image->cost();
    return c > std::size_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                     : std::int64_t(c);
}

SharedPreviewImage PreviewTileStore::object(const std::string& key) const {
    auto it = images_.find(key);
    return it == images_.end() ? nullptr : it->second;
}

void PreviewTileStore::setObject(SharedPreviewImage image, const std::string& key) {
    if (auto it = images_.find(key); it != images_.end()) {
        // The old tile's cost and list entry go first; otherwise its bytes would count twice and
        // its key would be listed twice.
        bytes_ -= cost(it->second);
        order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    }
    bytes_ += cost(image);
    images_[key] = std::move(image);
    order_.push_back(key);
    // The new tile can be evicted at once: with a budget of 100, a lone unpinned tile of 120 bytes
    // does not stay.
    trim(byteBudget_);
}

void PreviewTileStore::pin(std::unordered_set<std::string> keys) {
    pinned_ = std::move(keys);
    // Tiles that only their pin kept over budget may now go.
    trim(byteBudget_);
}

void PreviewTileStore::trim(std::int64_t budget) {
    if (bytes_ <= budget) return;
    std::size_t i = 0;
    while (i < order_.size()) {
        const std::string& key = order_[i];
        if (pinned_.count(key)) {
            ++i;
            continue;
        }
        if (auto it = images_.find(key); it != images_.end()) {
            bytes_ -= cost(it->second);
            images_.erase(it);
        }
        // The next key moves into position i, so i is not advanced. The key reference must not be
        // used after this.
        order_.erase(order_.begin() + std::ptrdiff_t(i));
        if (bytes_ <= budget) return;
    }
}

void PreviewTileStore::removeAllObjects() {
    images_.clear();
    order_.clear();
    bytes_ = 0;
}

std::vector<std::pair<std::string, SharedPreviewImage>> PreviewTileStore::allEntries() const {
    std::vector<std::pair<std::string, SharedPreviewImage>> out;
    out.reserve(order_.size());
    for (const auto& key : order_) {
        if (auto it = images_.find(key); it != images_.end()) out.emplace_back(key, it->second);
    }
    return out;
}

// ---- RenderHold

std::shared_ptr<void> RenderHold::take(const std::shared_ptr<RenderHold>& hold) {
    {
        std::lock_guard lock(hold->lock_);
        ++hold->holds_;
    }
    // The deleter runs even for a null pointer, which is what releases the hold. The token
    // therefore tests false while it holds, and its captured pointer keeps the RenderHold alive.
    return std::shared_ptr<void>(nullptr, [hold](void*) { hold->let(); });
}

void RenderHold::let() {
    std::lock_guard lock(lock_);
    --holds_;
    changed_.notify_all();
}

void RenderHold::waitWhileHeld() const {
    std::unique_lock lock(lock_);
    ++waiting_;
    // The condition is tested before sleeping, so a release that came earlier is not missed.
    changed_.wait(lock, [&] { return holds_ == 0 || ended_; });
    --waiting_;
}

void RenderHold::end() {
    std::lock_guard lock(lock_);
    ended_ = true;
    changed_.notify_all();
}

bool RenderHold::held() const {
    std::lock_guard lock(lock_);
    return holds_ > 0 && !ended_;
}

int RenderHold::waiting() const {
    std::lock_guard lock(lock_);
    return waiting_;
}

} // namespace pelorin::preview
