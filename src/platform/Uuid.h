// Random (version 4) UUIDs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::platform {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper-case, hyphenated, from the OS random source.
std::string makeUuid();
// Accepts any case; returns the upper-case canonical text, or nothing when not a UUID.
std::optional<std::string> parseUuid(std::string_view text);

} // namespace pelorin::platform
