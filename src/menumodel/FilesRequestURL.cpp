/*
 * Builds request URLs by percent-encoding names and values and joining them, the given items first
 * and then one item per path, in order. The host goes in as given, so callers must pass one that
 * needs no encoding.
 */
#include "menumodel/FilesRequestURL.h"

namespace pelorin::filesmenu::FilesRequestURL {

namespace {

bool isUnreservedOrSlash(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

std::string encodedQueryValue(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Bytes from 0x80 up can be negative as char and would index outside the table; as
        // unsigned, the bytes C3 A9 become %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedOrSlash(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> build(std::string_view host, const std::vector<QueryItem>& items,
                                 const std::vector<std::string>& paths) {
    if (paths.size() > maxPaths) return std::nullopt;
    std::string url(scheme);
    url += "://";
    url += host;
    // The first item takes "?" and later ones "&".
    char separator = '?';
    auto append = [&](std::string_view name, std::string_view value) {
        url.push_back(separator);
        separator = '&';
        url += encodedQueryValue(name);
        url.push_back('=');
        url += encodedQueryValue(value);
        // Tested after each item, so an oversized request stops early.
        return url.size() <= maxURLBytes;
    };
    for (const auto& item : items)
        if (!append(item.name, item.value)) return std::nullopt;
    for (const auto& path : paths)
        if (!append("path", path)) return std::nullopt;
    return url;
}

} // namespace pelorin::filesmenu::FilesRequestURL
