/*
 * Serves leptonica's small pixel buffers from plain malloc and its large ones from blocks aligned
 * to 2 MiB, which suits the huge pages it asks for.
 */
#include "subject/OcrImageMemory.h"

#include <sys/mman.h>

#include <cstdlib>

#include <leptonica/allheaders.h>

namespace pelorin::subject::OcrImageMemory {

void* allocate(std::size_t bytes) {
    if (bytes < largeBytes) {
        return std::malloc(bytes);
    }
    constexpr std::size_t huge = std::size_t(2) << 20;
    // Rounded up to whole 2 MiB units, so 5 MiB takes 6 and the advice covers complete huge pages.
    const std::size_t rounded = (bytes + huge - 1) / huge * huge;
    void* p = std::aligned_alloc(huge, rounded);
    if (p) {
        // Only advice: without huge pages the buffer works the same.
        ::madvise(p, rounded, MADV_HUGEPAGE);
    }
    return p;
}

void install() {
#if !defined(__SANITIZE_ADDRESS__)
    setPixMemoryManager(&allocate, [](void* p) { std::free(p); });
#endif
}

} // namespace pelorin::subject::OcrImageMemory
