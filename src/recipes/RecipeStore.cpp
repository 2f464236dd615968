#include "recipes/RecipeStore.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelorin::recipes {

namespace fs = std::filesystem;

std::optional<fs::path> RecipeStore::directoryOverride;
std::function<void()> RecipeStore::didChange;
std::shared_ptr<platform::Clock> RecipeStore::clock = platform::Clock::system();

namespace {

std::string fileNameFor(const std::string& id) { return id + "." + std::string(Recipe::fileExtension); }

fs::path fileFor(const std::string& id) { return RecipeStore::directory() / fileNameFor(id); }

// `file` when it is a file of the library folder as a listing names it, else nothing.
std::optional<fs::path> libraryFile(const fs::path& file) {
    const fs::path folder = RecipeStore::directory();
    const fs::path name = file.filename();
    if (name.empty() || name == "." || name == ".." ||
        name.extension().string() != "." + std::string(Recipe::fileExtension) ||
        (folder / name).lexically_normal() != file.lexically_normal())
        return std::nullopt;
    return folder / name;
}

// A recipe file copied in the file manager keeps the id inside it, so two files may carry one id.
// The id stays with one of them, and every lookup by id finds that one: the file named after the
// id, else the shortest name (a copy's name grows: "… (copy)", "… (copy 2)"), then byte order.
// Not the newest or the oldest file: saving a recipe rewrites its file, which would hand the id
// over to the other file. The others are listed as refused, each under its own row, to be
// deleted or shown in Files.
void refuseSharedIDs(std::vector<RecipeStore::LibraryEntry>& entries) {
    const auto owns = [](const RecipeStore::LibraryEntry& a, const RecipeStore::LibraryEntry& b) {
        const bool aNamed = a.path.filename() == fileNameFor(a.draft->id);
        const bool bNamed = b.path.filename() == fileNameFor(b.draft->id);
        if (aNamed != bNamed) return aNamed;
        const std::string aName = a.path.filename().string(), bName = b.path.filename().string();
        if (aName.size() != bName.size()) return aName.size() < bName.size();
        return aName < bName;
    };
    std::map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].isUsable()) continue;
        const auto [found, first] = owner.emplace(entries[i].draft->id, i);
        if (!first && owns(entries[i], entries[found->second])) found->second = i;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        RecipeStore::LibraryEntry& entry = entries[i];
        if (!entry.isUsable()) continue;
        const std::size_t kept = owner.at(entry.draft->id);
        if (kept == i) continue;
        entry.refusal = "Another recipe has the same id: “" + entries[kept].name + "”";
        entry.draft.reset();
    }
}

// Only ids that name one plain file inside the folder may reach the file system.
bool plainFileName(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

void changed() {
    if (RecipeStore::didChange) RecipeStore::didChange();
}

// Opens one entry of the library folder without blocking and without leaving the folder: a link
// may lead to another file inside it, never out of it (not to /dev/zero, not to ~/.ssh).
int openInside(int folder, const std::string& name) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    // Kernels before 5.6: no link is followed at all.
    return ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
}

std::optional<std::string> nameIn(std::string_view bytes) {
    try {
        const auto json = platform::json::parse(bytes);
        if (!json || !json->is_object()) return std::nullopt;
        auto it = json->find("name");
        if (it == json->end() || !it->is_string()) return std::nullopt;
        std::string name = it->get<std::string>();
        if (name.empty()) return std::nullopt;
        return name;
    } catch (...) {
        return std::nullopt;
    }
}

std::string nowText() {
    const auto& c = RecipeStore::clock ? RecipeStore::clock : platform::Clock::system();
    return platform::json::formatISO8601(c->now());
}

// The draft to save, its creation time filled in, and its document validated against every
// method (validation refuses an id that is not a plain file name before any path is formed).
std::pair<RecipeDraft, Recipe::Document> checked(const RecipeDraft& draft) {
    RecipeDraft saved = draft;
    if (saved.created.empty()) saved.created = nowText();
    Recipe::Document document = saved.toDocument();
    document.validate(Recipe::allMethods());
    return {std::move(saved), std::move(document)};
}

} // namespace

const std::set<std::string>& RecipeStore::availableMethods() { return Recipe::allMethods(); }

fs::path RecipeStore::directory() {
    fs::path folder = directoryOverride ? *directoryOverride : platform::paths::appSupport() / "Recipes";
    try {
        platform::files::createDirectories(folder);
    } catch (...) {
        // Listing then finds nothing and saving reports the write error.
    }
    return folder;
}

std::vector<RecipeStore::LibraryEntry> RecipeStore::entries(const std::set<std::string>& methods) {
    const fs::path folder = directory();
    std::vector<std::pair<fs::file_time_type, LibraryEntry>> dated;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (path.extension().string() != "." + std::string(Recipe::fileExtension)) continue;
        std::error_code timeError;
        fs::file_time_type date = fs::last_write_time(path, timeError);
        if (timeError) date = fs::file_time_type::min();

        LibraryEntry entry{.path = path, .name = {}, .draft = std::nullopt, .refusal = std::nullopt};
        std::optional<std::string> bytes;
        try {
            bytes = Recipe::readOpened(openInside(folderFd, path.filename().string()), path);
            const Recipe::Document document = Recipe::decode(*bytes, methods);
            entry.name = document.name;
            entry.draft = RecipeDraft::from(document);
        } catch (const std::exception& error) {
            entry.name = (bytes ? nameIn(*bytes) : std::nullopt).value_or(path.stem().string());
            entry.refusal = error.what();
            Recipe::logRefusal(path, error);
        }
        dated.emplace_back(date, std::move(entry));
    }
    ::close(folderFd);
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<LibraryEntry> out;
    out.reserve(dated.size());
    for (auto& [date, entry] : dated) out.push_back(std::move(entry));
    refuseSharedIDs(out);
    return out;
}

std::vector<RecipeDraft> RecipeStore::all(const std::set<std::string>& methods) {
    std::vector<RecipeDraft> drafts;
    for (LibraryEntry& entry : entries(methods))
        if (entry.draft) drafts.push_back(std::move(*entry.draft));
    return drafts;
}

RecipeDraft RecipeStore::save(const RecipeDraft& draft) {
    auto [saved, document] = checked(draft);
    Recipe::save(document, fileFor(saved.id));
    changed();
    return saved;
}

RecipeDraft RecipeStore::save(const RecipeDraft& draft, const fs::path& file) {
    const auto target = libraryFile(file);
    if (!target) throw platform::files::FileError("save", file, EINVAL);
    auto [saved, document] = checked(draft);
    Recipe::save(document, *target);
    changed();
    return saved;
}

void RecipeStore::remove(const std::string& id) {
    if (plainFileName(id)) {
        std::error_code ec;
        fs::remove(fileFor(id), ec);
        if (!ec) {
            try {
                platform::files::syncDirectory(directory());
            } catch (...) {}
        }
    }
    changed();
}

void RecipeStore::removeFile(const fs::path& file) {
    if (const auto target = libraryFile(file); target && ::unlink(target->c_str()) == 0) {
        try {
            platform::files::syncDirectory(directory());
        } catch (...) {}
    }
    changed();
}

RecipeDraft RecipeStore::importFile(const fs::path& path, const std::set<std::string>& methods) {
    const Recipe::Document source = Recipe::load(path, methods);
    RecipeDraft draft = RecipeDraft::from(source);
    const fs::path folder = directory();
    // A fresh id never names an existing file in practice; the move below makes sure of it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        draft.id = platform::makeUuid();
        const Recipe::Document document = draft.toDocument();
        document.validate(Recipe::allMethods());
        const fs::path target = folder / (draft.id + "." + std::string(Recipe::fileExtension));
        const fs::path staging = folder / ("." + draft.id + ".import.tmp");
        platform::files::writeAtomic(staging, Recipe::serialise(document));
        bool placed = false;
        try {
            placed = platform::files::moveNoReplace(staging, target);
        } catch (...) {
            ::unlink(staging.c_str());
            throw;
        }
        if (placed) {
            changed();
            return draft;
        }
        ::unlink(staging.c_str());
    }
    throw platform::files::FileError("import", folder, EEXIST);
}

void RecipeStore::exportFile(const RecipeDraft& draft, const fs::path& path) {
    const Recipe::Document document = draft.toDocument(std::nullopt, *(clock ? clock : platform::Clock::system()));
    Recipe::save(document, path);
}

std::optional<std::string> RecipeStore::peekName(const fs::path& path) {
    try {
        return nameIn(Recipe::readOpened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), path));
    } catch (...) {
        return std::nullopt;
    }
}

const RecipeStore::LibraryEntry* RecipeStore::named(const std::vector<LibraryEntry>& entries, const std::string& id) {
    for (const LibraryEntry& entry : entries)
        if (entry.isUsable() && entry.id() == id) return &entry;
    const std::string fileName = id + "." + std::string(Recipe::fileExtension);
    for (const LibraryEntry& entry : entries)
        if (!entry.isUsable() &&
            (entry.path.string() == id || (plainFileName(id) && entry.path.filename() == fileName)))
            return &entry;
    return nullptr;
}

} // namespace pelorin::recipes
