#include "window/PhotoDocument.h"

#include "window/DocumentTabs.h"

#include "platform/Uuid.h"

namespace pelorin::window {

PhotoDocument::PhotoDocument(std::filesystem::path path_, std::optional<std::string> key_,
                             exporting::ExportOptions options_)
    : id(platform::makeUuid()), path(std::move(path_)),
      key(key_ ? std::move(*key_) : DocumentTabs::standardizedKey(path)), options(std::move(options_)) {}

} // namespace pelorin::window
