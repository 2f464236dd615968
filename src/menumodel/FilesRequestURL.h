// The pelorin:// request URLs the file-manager menu opens (enlarge, recipe, recipes), built so
// that the application's reader (FilesRunRouter::parse) gets back every value byte for byte.
// Pure; safe from any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu::FilesRequestURL {

inline constexpr std::string_view scheme = "pelorin";
// The most paths one request carries; the reader refuses more rather than cut the selection.
inline constexpr std::size_t maxPaths = 10000;
// The URL reaches the application as one program argument, and the kernel takes at most 128 KiB
// (terminator included) for one.
inline constexpr std::size_t maxURLBytes = 128 * 1024 - 1;

struct QueryItem {
    std::string name;
    std::string value;
};

// Every byte outside RFC 3986's unreserved set and "/" as %XX, so no value can add, end or
// change a query item: "&", "=", "+", "#", "%", "?", spaces, line breaks and bytes that are not
// UTF-8 included. Bytes are encoded as they are.
std::string encodedQueryValue(std::string_view bytes);

// scheme://host?items…&path=…&path=… (no "?" when there is no item). Nothing when the paths are
// more than maxPaths or the URL would be longer than maxURLBytes.
std::optional<std::string> build(std::string_view host, const std::vector<QueryItem>& items,
                                 const std::vector<std::string>& paths);

} // namespace pelorin::filesmenu::FilesRequestURL
