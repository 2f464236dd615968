// Where the shared menu file lives and how it is written and read. Used by the application
// (writes, on its main thread) and by the file-manager extension (reads, on any thread).
#pragma once
#include "finder/menu/FinderMenuFile.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelorin::finder {

class FinderMenuSharedError : public std::runtime_error {
public:
    enum class Case { noContainer };
    explicit FinderMenuSharedError(Case c)
        : std::runtime_error("The App Group container is unavailable."), case_(c) {}
    Case errorCase() const { return case_; }

private:
    Case case_;
};

namespace FinderMenuShared {

inline constexpr std::string_view fileName = "finder-menu.json";
// The extension refuses larger files: the menu never holds more than a few recipes.
inline constexpr std::size_t maxFileBytes = 1 << 20;

// The shared folder ($XDG_DATA_HOME/com.pelorin.shared), the override when one is set, or
// nothing while the test harness runs (PELORIN_TESTING=1).
std::optional<std::filesystem::path> containerPath();

// Creates the folder when needed and replaces the file atomically. Throws FinderMenuSharedError
// without a container, and the file layer's errors as they come (the old file stays whole).
void write(const FinderMenuFile& file);

// The decoded file, or nothing on any failure. Read fresh on every call.
std::optional<FinderMenuFile> read();

// Process-wide replacement of the container for reading and writing (tests only).
void setDirectoryOverride(std::optional<std::filesystem::path> directory);
std::optional<std::filesystem::path> directoryOverride();

// The file's bytes (always written as version 1) and their decoding, apart from the container (exposed for tests).
std::string encode(const FinderMenuFile& file);
std::optional<FinderMenuFile> decode(std::string_view bytes);

} // namespace FinderMenuShared
} // namespace pelorin::finder
