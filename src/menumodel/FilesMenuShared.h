// Where the shared menu file lives and how it is read: the reading side, which the file-manager
// extension compiles in (it reads on whatever thread Files asks for a menu). The writer is the
// application's alone (filesmenu/FilesMenuSharedWriter.h).
#pragma once
#include "menumodel/FilesMenuFile.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelorin::filesmenu {

class FilesMenuSharedError : public std::runtime_error {
public:
    enum class Case { noContainer };
    explicit FilesMenuSharedError(Case c) : std::runtime_error("The shared folder is unavailable."), case_(c) {}
    Case errorCase() const { return case_; }

private:
    Case case_;
};

namespace FilesMenuShared {

inline constexpr std::string_view fileName = "finder-menu.json";
// The extension refuses larger files: the menu never holds more than a few recipes.
inline constexpr std::size_t maxFileBytes = 1 << 20;
// The per-user switch of the Files menu: present in the shared folder means on.
inline constexpr std::string_view enabledFlagName = "finder-menu-enabled";

// The shared folder ($XDG_DATA_HOME/com.pelorin.shared), the override when one is set, or
// nothing while the test harness runs (PELORIN_TESTING=1).
std::optional<std::filesystem::path> containerPath();

// The switch's file, platform::paths::sharedContainer()/finder-menu-enabled. Files loads the
// extension for every user, so the extension asks this on every request; the override and the
// test harness do not move it.
std::filesystem::path enabledFlagPath();

// The decoded file, or nothing on any failure. Read fresh on every call.
std::optional<FilesMenuFile> read();

// Process-wide replacement of the container for reading and writing (tests only).
void setDirectoryOverride(std::optional<std::filesystem::path> directory);
std::optional<std::filesystem::path> directoryOverride();

// The decoding of the file's bytes, apart from the container (exposed for tests).
std::optional<FilesMenuFile> decode(std::string_view bytes);

} // namespace FilesMenuShared
} // namespace pelorin::filesmenu
