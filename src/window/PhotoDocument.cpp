/*
 * Builds the per-photo record and derives the key under which two spellings of one path compare
 * equal.
 */
#include "window/PhotoDocument.h"

#include "platform/Uuid.h"

namespace pelorin::window {

// Members initialise in declaration order, so path is set before key; the fallback reads the
// member because path_ has already been moved from.
PhotoDocument::PhotoDocument(std::filesystem::path path_, std::optional<std::string> key_,
                             exporting::ExportOptions options_)
    : id(platform::makeUuid()), path(std::move(path_)), key(key_ ? std::move(*key_) : standardizedKey(path)),
      options(std::move(options_)) {}

std::string PhotoDocument::standardizedKey(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    return resolved.string();
}

} // namespace pelorin::window
