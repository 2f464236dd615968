#include "preview/PreviewTileStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelorin::preview {
namespace {

// A tile whose cost is exactly `rows` × 64 bytes (one padded row of up to 16 pixels per row).
SharedPreviewImage tile(int rows, int width = 16) {
    return std::make_shared<const PreviewImage>(PreviewImage::create(width, rows));
}

std::vector<std::string> keys(const PreviewTileStore& store) {
    std::vector<std::string> out;
    for (const auto& [key, image] : store.allEntries()) out.push_back(key);
    return out;
}

TEST(PreviewTileStoreTest, CostCountsTheRowStride) {
    EXPECT_EQ(PreviewTileStore::cost(tile(3, 1)), 3 * 64); // 4 bytes of pixels, 64 of stride
    EXPECT_EQ(PreviewTileStore::cost(tile(2, 17)), 2 * 128);
    EXPECT_EQ(PreviewTileStore::cost(nullptr), 0);
}

TEST(PreviewTileStoreTest, EvictsInStoreOrderNotUseOrder) {
    PreviewTileStore store(3 * 64);
    store.setObject(tile(1), "a");
    store.setObject(tile(1), "b");
    store.setObject(tile(1), "c");
    ASSERT_TRUE(store.object("a")); // a lookup does not protect a tile
    store.setObject(tile(1), "d");
    EXPECT_EQ(keys(store), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(store.bytes(), 3 * 64);

    // Re-storing moves the key to the newest place and adjusts bytes by the difference.
    store.setObject(tile(2), "b");
    EXPECT_EQ(keys(store), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(store.bytes(), 3 * 64);
}

TEST(PreviewTileStoreTest, PinnedTilesStayEvenOverBudget) {
    PreviewTileStore store(2 * 64);
    store.pin({"a", "b", "c"});
    store.setObject(tile(1), "a");
    store.setObject(tile(1), "b");
    store.setObject(tile(1), "c");
    EXPECT_EQ(store.count(), 3u);
    EXPECT_EQ(store.bytes(), 3 * 64);

    // Pinning replaces the set and trims at once, oldest unpinned first.
    store.pin({"a"});
    EXPECT_EQ(keys(store), (std::vector<std::string>{"a", "c"}));
    store.pin({});
    EXPECT_EQ(keys(store), (std::vector<std::string>{"a", "c"}));
    store.pin({"c"});
    store.trimUnpinned();
    EXPECT_EQ(keys(store), (std::vector<std::string>{"c"}));
}

TEST(PreviewTileStoreTest, OversizedTileGoesUnlessPinned) {
    PreviewTileStore store(4 * 64);
    store.setObject(tile(1), "small");
    store.setObject(tile(10), "huge");
    EXPECT_EQ(store.count(), 0u); // the trim that follows takes it and every other unpinned tile
    EXPECT_EQ(store.bytes(), 0);
    store.pin({"huge"});
    store.setObject(tile(10), "huge");
    EXPECT_EQ(keys(store), (std::vector<std::string>{"huge"}));
    EXPECT_GT(store.bytes(), store.byteBudget());
}

TEST(PreviewTileStoreTest, RemoveAllKeepsPins) {
    PreviewTileStore store;
    EXPECT_TRUE(store.allEntries().empty());
    store.pin({"x"});
    store.setObject(tile(1), "x");
    store.removeAllObjects();
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.bytes(), 0);
    EXPECT_EQ(store.pinned().count("x"), 1u);
    EXPECT_EQ(store.byteBudget(), 536'870'912);
}

TEST(PreviewTileStoreTest, FlagsAreSharedAcrossThreads) {
    auto flag = std::make_shared<CancelFlag>();
    auto generation = std::make_shared<WorkGeneration>();
    EXPECT_FALSE(flag->value());
    std::thread([flag, generation] {
        flag->set(true);
        generation->set(7);
    }).join();
    EXPECT_TRUE(flag->value());
    EXPECT_TRUE(generation->isCurrent(7));
    EXPECT_FALSE(generation->isCurrent(6));
}

} // namespace
} // namespace pelorin::preview
