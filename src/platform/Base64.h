// Base64 with the standard alphabet and padding (RFC 4648), as stored bookmark and data values use.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Nothing on any character outside the alphabet or on bad padding.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace pelorin::platform::base64
