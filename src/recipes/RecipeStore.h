// The recipe library: one folder, one "<id>.pelorinrecipe" file per recipe, read afresh on
// every listing (nothing is cached). Every file is listed as an entry of its own, whatever its
// name; of two files carrying one id only one is usable (see entries).
//
// Static operations that do their file work synchronously on the caller's thread; the
// application uses them from the main thread. The hooks are process-wide and not locked: set
// them at launch (or in a test) before the library is used from several threads.
#pragma once
#include "recipes/RecipeDraft.h"

#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::recipes {

class RecipeStore {
public:
    RecipeStore() = delete;

    struct LibraryEntry {
        std::filesystem::path path;
        std::string name;
        std::optional<RecipeDraft> draft; // present when the file passed the strict reading
        std::optional<std::string> refusal;

        // The draft's id, else the file's path.
        std::string id() const { return draft ? draft->id : path.string(); }
        bool isUsable() const { return draft.has_value(); }
        bool operator==(const LibraryEntry&) const = default;
    };

    // When set, the folder to use instead of data/Pelorin/Recipes.
    static std::optional<std::filesystem::path> directoryOverride;
    // Called after every successful save and after every delete, on the calling thread.
    static std::function<void()> didChange;
    // The time source of creation stamps (the system clock unless a test sets another).
    static std::shared_ptr<platform::Clock> clock;

    // "exact", "clarity", "estimate".
    static const std::set<std::string>& availableMethods();

    // The folder, created with its parents when missing (errors ignored).
    static std::filesystem::path directory();
    // Newest first by content modification date; refused files are listed with their reason. Of
    // files that carry the same id one stays usable and the others are refused, so a lookup by id
    // finds one recipe: the file named "<id>.pelorinrecipe", else the shortest name, then byte order.
    static std::vector<LibraryEntry> entries(const std::set<std::string>& methods = availableMethods());
    static std::vector<RecipeDraft> all(const std::set<std::string>& methods = availableMethods());
    // Validates and replaces "<id>.pelorinrecipe" atomically; returns the draft with `created`
    // filled in. Throws RecipeError or platform::files::FileError.
    static RecipeDraft save(const RecipeDraft& draft);
    // The same onto `file`, an entry's own file in the library folder (an edited recipe goes back
    // to the file it was read from, whatever that file's name). Throws FileError for any other path.
    static RecipeDraft save(const RecipeDraft& draft, const std::filesystem::path& file);
    // Removes "<id>.pelorinrecipe" (failures ignored; an id that is not a plain file name
    // removes nothing), then calls didChange.
    static void remove(const std::string& id);
    // Removes `file`, an entry's own file in the library folder: that name only, never a link's
    // target or a folder (failures ignored; any other path removes nothing), then calls didChange.
    static void removeFile(const std::filesystem::path& file);
    // Reads strictly, gives the recipe a fresh id and saves it without replacing any file.
    static RecipeDraft importFile(const std::filesystem::path& path,
                                  const std::set<std::string>& methods = availableMethods());
    // Validates and writes the recipe to `path` atomically; the library is not touched.
    static void exportFile(const RecipeDraft& draft, const std::filesystem::path& path);
    // The "name" member of a JSON object file when it is a non-empty string.
    static std::optional<std::string> peekName(const std::filesystem::path& path);
    // The entry a recipe id names in a listing: the usable recipe with that id, else a refused
    // file at that path or under the name the library gives that id's file ("<id>.pelorinrecipe"),
    // so a recipe whose file was edited into a refusal is still found by the id it was saved under.
    static const LibraryEntry* named(const std::vector<LibraryEntry>& entries, const std::string& id);
};

} // namespace pelorin::recipes
