// Percent-escapes and UTF-8 checks shared by the readers of app URLs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::platform::url {

// Well-formed UTF-8: no overlong forms, surrogates, code points past U+10FFFF or cut sequences.
bool validUtf8(std::string_view bytes);

// Percent-decoding as URL query items get it: nothing for a broken escape ("%" not followed by
// two hex digits) or when the decoded bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// The same for values that are bytes rather than text (file names on Linux): the decoded bytes as
// they are, nothing only for a broken escape.
std::optional<std::string> percentDecodedBytes(std::string_view text);

} // namespace pelorin::platform::url
