// Number texts as the user texts need them, independent of the process locale.
#pragma once
#include <cstdint>
#include <string>

namespace pelorin::platform::format {

// 4000 → "4,000"; -1234567 → "-1,234,567".
std::string groupedInteger(long long value);
// Memory-style byte count in multiples of 1024: "512 bytes", "1 KB", "1.5 MB", "3.12 GB".
std::string byteCountMemory(std::uint64_t bytes);
// Decimal byte count in multiples of 1000 ("12.3 MB"), as file sizes are shown.
std::string byteCountFile(std::uint64_t bytes);
// Shortest round-trip text of a double ("0.5", "2", "0.1").
std::string shortestDouble(double value);
// The double that a float's shortest text reads as: 85.4f → 85.4, where a plain conversion gives
// 85.4000015258789. A float stored as a double this way reads back as the same float and shows
// as the number it was typed as. NaN and infinities pass through.
double shortestWidened(float value);

} // namespace pelorin::platform::format
