// The pixel buffers of the OCR engine's own images (leptonica's): the page copy, its grey and
// binary images and their masks. tesseract makes several of each for one page, and for a large
// export every one is a fresh mapping whose pages fault in one by one: on this kind of machine
// that is most of the time an 8000 × 6000 page takes. Buffers from 4 MiB on therefore start on a
// huge-page boundary and ask for huge pages, as the engine's large images do.
// Threads: install() once before the first recognition (leptonica's manager is process-wide);
// allocate() from any thread. Every buffer is an ordinary malloc block, freed with std::free,
// so code that frees leptonica's data directly stays correct.
#pragma once
#include <cstddef>

namespace pelorin::subject::OcrImageMemory {

// Buffers from this size on are huge-page aligned.
inline constexpr std::size_t largeBytes = std::size_t(4) << 20;

// `bytes` of uninitialised memory (nothing when it cannot be had), freed with std::free.
void* allocate(std::size_t bytes);

// Makes allocate() leptonica's allocator for pixel data. Not under AddressSanitizer, whose own
// allocator keeps catching overruns there.
void install();

} // namespace pelorin::subject::OcrImageMemory
