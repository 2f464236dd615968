#include "engine/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace pelorin::engine;

namespace {

long long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

bool allZero(const PlaneF& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.row(y)[x] != 0.0f) return false;
    return true;
}

} // namespace

// Heap-sized, mapped and huge-page-sized buffers: zeroed on request, rows aligned, writable to the
// last pixel, and still right after a move.
TEST(ImageBufferTest, EverySizeClassIsZeroedAlignedAndWholeAfterAMove) {
    struct Case {
        const char* name;
        int width, height;
        std::uintptr_t alignment;
    };
    const Case cases[] = {
        {"heap, below the mapped size", 300, 200, kRowAlignment},
        {"mapped, one row over 4 MiB", 1024, 1025, kRowAlignment},
        {"mapped on huge pages, 40 MiB", 2560, 4096, std::uintptr_t(2) << 20},
        {"odd width, mapped on huge pages", 3001, 3333, std::uintptr_t(2) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dirty the heap first so a zeroed buffer cannot be zero by chance of reuse.
        {
            auto dirty = PlaneF::create(c.width, c.height);
            for (int y = 0; y < dirty.height(); ++y) std::memset(dirty.row(y), 0x7f, dirty.strideBytes());
        }
        auto image = PlaneF::zeroed(c.width, c.height);
        EXPECT_TRUE(allZero(image));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % c.alignment, 0u);
        EXPECT_EQ(image.strideBytes() % kRowAlignment, 0u);
        image.row(c.height - 1)[c.width - 1] = 1.0f;
        std::memset(image.row(c.height - 1), 0x11, image.strideBytes());
        PlaneF moved = std::move(image);
        moved.row(0)[0] = 2.0f;
        EXPECT_EQ(moved.row(0)[0], 2.0f);
        PlaneF assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.width(), c.width);
        EXPECT_EQ(assigned.row(c.height - 1)[0], assigned.row(c.height - 1)[1]);
    }
}

// A freed picture gives its pages back even after malloc has raised its mmap threshold (which it
// does when a mapped block is freed): otherwise each band or photo shown leaves its size resident
// in a thread's arena.
TEST(ImageBufferTest, AFreedPictureLeavesNothingResident) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed memory in its quarantine";
#endif
    {
        // Raise glibc's threshold above the picture's size, as an earlier band would.
        void* block = std::malloc(std::size_t(24) << 20);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, std::size_t(24) << 20);
        std::free(block);
    }
    const long long before = residentKiB();
    ASSERT_GT(before, 0);
    {
        auto picture = PlaneF::create(4096, 1024); // 16 MiB
        for (int y = 0; y < picture.height(); ++y) std::memset(picture.row(y), 3, picture.strideBytes());
        EXPECT_GE(residentKiB() - before, 12 * 1024) << "the picture was not touched";
    }
    EXPECT_LE(residentKiB() - before, 2 * 1024);
}
