//
// Everything the user decides about the file-manager integration, kept in the user defaults:
// the recipes of the menu and their order, the commands past their first-run prompt, and per
// command whether folder runs include subfolders, where they save, and the quick-export
// settings of each Enlarge size. It also publishes the shared menu file.
//
// Main thread only, no locks. The store keeps no state of its own: every call reads the user
// defaults afresh, so every user of the store sees each change at once.
#pragma once
#include "filesmenu/EnlargeOptionsSnapshot.h"
#include "filesmenu/FilesMenuIdentity.h"

#include "export/ExportOptions.h"

#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu {

// What the store needs to know of one recipe file of the library (the recipe library's entry).
struct FilesRecipeEntry {
    std::string id;      // the recipe's id when usable, else the file's path
    std::string name;    // the recipe's name
    bool usable = false; // the recipe was accepted
    std::size_t outputCount = 0;
};

// The recipe library's listing: usable and refused files, newest first.
using FilesRecipeEntries = std::function<std::vector<FilesRecipeEntry>(const std::set<std::string>& availableMethods)>;

class FilesMenuStore {
public:
    static constexpr std::size_t limit = 8;
    static constexpr std::string_view didChange = "com.pelorin.FinderMenuStore.didChange";
    // The method names a recipe may use.
    static const std::set<std::string>& availableMethods();

    static constexpr std::string_view orderedRecipeIDsKey = "FinderMenuStore.orderedRecipeIDs";
    static constexpr std::string_view acknowledgedKey = "FinderMenuStore.acknowledgedIdentities";
    static constexpr std::string_view includeSubfoldersKey = "FinderMenuStore.includeSubfolders";
    static constexpr std::string_view folderDestinationsKey = "FinderMenuStore.folderDestinations";
    static constexpr std::string_view enlargeOptionsKeyPrefix = "FinderMenuStore.enlargeOptions.";

    // recipeEntries may be empty while no recipe library is installed: publishing then leaves
    // the stored order and the menu file alone rather than prune every recipe away.
    FilesMenuStore(std::shared_ptr<platform::Settings> defaults, platform::NotificationCenter& notificationCenter,
                   FilesRecipeEntries recipeEntries);

    // Created on first use with the standard user defaults, the default centre and the recipe
    // library installed with installRecipeLibrary (none until then).
    static FilesMenuStore& shared();
    static void installRecipeLibrary(FilesRecipeEntries recipeEntries);

    // --- Menu membership and order.
    std::vector<std::string> orderedRecipeIDs() const;
    bool isInMenu(const std::string& id) const;
    bool add(const std::string& id);
    void remove(const std::string& id);
    void move(const std::string& id, long long offset);
    void publish();

    // --- First-run prompts.
    void acknowledge(const FilesMenuIdentity& identity);
    bool isAcknowledged(const FilesMenuIdentity& identity) const;
    bool hasAcknowledgements() const;
    void resetAcknowledgements();

    // --- Folder runs.
    bool includeSubfolders(const FilesMenuIdentity& identity) const;
    void setIncludeSubfolders(bool value, const FilesMenuIdentity& identity);
    std::optional<std::filesystem::path> folderDestination(const FilesMenuIdentity& identity) const;
    void setFolderDestination(const std::optional<std::filesystem::path>& path, const FilesMenuIdentity& identity);

    // --- Quick-export settings per Enlarge size (2, 4, 8): the export settings saved in this
    // store's user defaults with the size's snapshot put onto them. The size mode is left to the
    // caller (Files runs set it from the requested scale).
    exporting::ExportOptions enlargeOptions(int scale) const;
    void setEnlargeOptions(const exporting::ExportOptions& options, int scale) {
        storeSnapshot(EnlargeOptionsSnapshot::take(options), scale);
    }
    // The same on any options record with the export settings' fields.
    template <class Options> Options enlargeOptions(int scale, Options saved) const {
        if (auto snapshot = storedSnapshot(scale)) return snapshot->applied(std::move(saved));
        return saved;
    }
    template <class Options> void setEnlargeOptions(const Options& options, int scale) {
        storeSnapshot(EnlargeOptionsSnapshot::take(options), scale);
    }
    bool hasCustomEnlargeOptions(int scale) const;
    void resetEnlargeOptions(int scale);

    std::optional<EnlargeOptionsSnapshot> storedSnapshot(int scale) const;
    void storeSnapshot(const EnlargeOptionsSnapshot& snapshot, int scale);

private:
    void storeOrder(const std::vector<std::string>& order);
    nlohmann::json dictionary(std::string_view key) const;
    void updateDictionary(std::string_view key, const std::function<void(nlohmann::json&)>& change);

    std::shared_ptr<platform::Settings> defaults_;
    platform::NotificationCenter& notificationCenter_;
    FilesRecipeEntries recipeEntries_;
};

} // namespace pelorin::filesmenu
