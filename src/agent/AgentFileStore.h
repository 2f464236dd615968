// Where the agent interface creates its folders (0700) and writes its documents (0600, atomically).
#pragma once
#include <filesystem>
#include <string_view>

namespace pelorin::agent {

// Stateless; safe from any thread (each write has its own temporary name).
struct AgentFileStore {
    AgentFileStore() = delete;

    static constexpr unsigned directoryMode = 0700;
    static constexpr unsigned fileMode = 0600;

    // Creates the folder and any missing parents (each with 0700), then sets 0700 on the folder
    // also when it existed. Throws AgentError(posix) with the failing call's errno.
    static void ensureDirectory(const std::filesystem::path& directory);

    // Writes `data` to ".<name>.<UUID>.tmp" beside `destination` (created 0600, never through a
    // symbolic link), fsyncs it, renames it over the destination and fsyncs the folder.
    // Throws AgentError(fileWriteUnknown) when the temporary file cannot be made or written, and
    // AgentError(posix) when the permissions or the rename fail; the temporary file is removed on
    // every failure and the destination keeps its previous contents.
    static void writeAtomically(std::string_view data, const std::filesystem::path& destination);
};

} // namespace pelorin::agent
