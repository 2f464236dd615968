#include "filesmenu/FilesMenuSharedWriter.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace pelorin::filesmenu::FilesMenuShared {
namespace fs = std::filesystem;

std::string encode(const FilesMenuFile& file) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : file.items) {
        nlohmann::ordered_json o;
        o["id"] = item.id;
        o["title"] = item.title;
        o["summary"] = item.summary;
        items.push_back(std::move(o));
    }
    nlohmann::ordered_json root;
    root["version"] = 1; // the only version this writer knows
    root["items"] = std::move(items);
    // Throws on text that is not UTF-8, which write() passes on.
    const std::string compact = root.dump();
    // Slashes are escaped as the readers of the original format expect; "/" occurs only in strings.
    std::string out;
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') out += "\\/";
        else out += c;
    }
    return out;
}

void write(const FilesMenuFile& file) {
    const auto container = containerPath();
    if (!container) throw FilesMenuSharedError(FilesMenuSharedError::Case::noContainer);
    fs::create_directories(*container);
    const std::string bytes = encode(file);
    platform::files::writeAtomic(*container / std::string(fileName), bytes, 0644);
}

} // namespace pelorin::filesmenu::FilesMenuShared
