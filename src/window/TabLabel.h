// The text of a tab: the file name, shortened in the middle (a short extension survives), then
// " @ " and the zoom percentage. Counts Unicode scalars (code points). Pure functions.
#pragma once
#include <optional>
#include <string>

namespace pelorin::window::TabLabel {

inline constexpr int defaultMaxChars = 40;
inline constexpr char32_t ellipsis = U'\u2026';

// `name` is UTF-8 (bytes that are not become U+FFFD).
std::string label(const std::string& name, double zoomPercent, int maxChars = defaultMaxChars);
std::string label(const std::string& name, std::optional<double> zoomPercent, double fitPercent,
                  int maxChars = defaultMaxChars);
std::string truncateMiddle(const std::string& name, int maxChars);

} // namespace pelorin::window::TabLabel
