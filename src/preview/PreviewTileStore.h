// The compare view's cache of rendered preview tiles within a byte budget (512 MiB), evicted in
// the order they were stored (a lookup does not refresh a tile) except for pinned keys, which
// the view sets before each draw to the tiles on screen; and the lock-guarded flags its queued
// work reads: CancelFlag (the user cancelled the run), WorkGeneration (the settings moved on) and
// RenderHold (a step the user waits on has the processor for now).
//
// Thread-safety: PreviewTileStore has no lock; every call comes from the main thread.
// CancelFlag, WorkGeneration and RenderHold are safe from any thread.
#pragma once
#include "preview/PreviewImage.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pelorin::preview {

class PreviewTileStore {
public:
    static constexpr std::int64_t defaultByteBudget = 536'870'912;

    explicit PreviewTileStore(std::int64_t byteBudget = defaultByteBudget);

    // The memory an image holds (row stride × height); 0 for none.
    static std::int64_t cost(const SharedPreviewImage& image);

    // Pure lookup; the age order is not touched.
    SharedPreviewImage object(const std::string& key) const;
    // Stores or replaces the tile (it becomes the newest), then trims to the budget.
    void setObject(SharedPreviewImage image, const std::string& key);
    // Replaces the pinned set (not merged), then trims to the budget.
    void pin(std::unordered_set<std::string> keys);
    // Evicts unpinned tiles, oldest stored first, until bytes ≤ budget; pinned tiles stay even
    // when the store remains over budget.
    void trim(std::int64_t budget);
    void trimUnpinned() { trim(0); }
    // Empties images, order and bytes; the pinned set stays.
    void removeAllObjects();

    // The stored tiles, oldest first.
    std::vector<std::pair<std::string, SharedPreviewImage>> allEntries() const;
    std::size_t count() const { return images_.size(); }
    std::int64_t bytes() const { return bytes_; }
    const std::unordered_set<std::string>& pinned() const { return pinned_; }
    std::int64_t byteBudget() const { return byteBudget_; }
    bool contains(const std::string& key) const { return images_.count(key) != 0; }

private:
    std::unordered_map<std::string, SharedPreviewImage> images_;
    std::vector<std::string> order_;
    std::int64_t bytes_ = 0;
    std::unordered_set<std::string> pinned_;
    std::int64_t byteBudget_;
};

// Set while the render run is cancelled; every queued tile reads it once before it renders.
class CancelFlag {
public:
    bool value() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    void set(bool value) {
        std::lock_guard lock(lock_);
        value_ = value;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

// The tile generation as the queued work sees it: the main thread raises it at every
// invalidation, and a work item of an older generation skips its render instead of computing a
// result that will be dropped (a strength drag would otherwise blend the whole output per step).
class WorkGeneration {
public:
    int value() const {
        std::lock_guard lock(lock_);
        return value_;
    }
    void set(int value) {
        std::lock_guard lock(lock_);
        value_ = value;
    }
    bool isCurrent(int generation) const { return value() == generation; }

private:
    mutable std::mutex lock_;
    int value_ = 0;
};

// Holds the queued work back while a step the user waits on needs the processor (the canvas
// sheet's first check, seconds of one core that an AI render would otherwise share with all of
// its threads): a tile about to render, and an AI render between model tiles, wait until every
// hold is let go, then go on where they stopped. Ending it (the view going) lets every wait go
// for good.
class RenderHold {
public:
    // Held until the last copy of the returned value is gone, on whatever thread that is.
    static std::shared_ptr<void> take(const std::shared_ptr<RenderHold>& hold);
    // Returns at once unless held; otherwise once no hold is left or the hold ended.
    void waitWhileHeld() const;
    void end();
    bool held() const;
    // How many threads wait at it now (tests).
    int waiting() const;

private:
    void let();

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int holds_ = 0;
    mutable int waiting_ = 0;
    bool ended_ = false;
};

} // namespace pelorin::preview
