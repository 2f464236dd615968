/*
 * Reads and writes the Files menu's settings in the user defaults and keeps the shared menu file
 * in step with them. A change to the menu's membership or order is made on a copy of the stored
 * list, stored, and then passed on by publish, which drops recipes the library no longer offers,
 * writes the file and posts didChange. Acknowledgements and folder settings are keyed by the
 * command's settingsKey and post nothing. Enlarge settings are one encoded snapshot per scale,
 * laid over the saved export settings when read.
 */
#include "filesmenu/FilesMenuStore.h"

#include "filesmenu/FilesMenuSharedWriter.h"
#include "recipes/RecipeStore.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace pelorin::filesmenu {

namespace {

std::string key(std::string_view k) { return std::string(k); }

// Scale 4 gives "FinderMenuStore.enlargeOptions.4". The scale is not checked here, so each number
// has a slot of its own.
std::string enlargeKey(int scale) {
    return std::string(FilesMenuStore::enlargeOptionsKeyPrefix) + std::to_string(scale);
}

// Guards installedLibrary(). Both are function-local statics, created on first use, so installing
// a library does not depend on the initialisation order of other globals.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}
FilesRecipeEntries& installedLibrary() {
    static FilesRecipeEntries entries;
    return entries;
}

} // namespace

const std::set<std::string>& FilesMenuStore::availableMethods() { return recipes::RecipeStore::availableMethods(); }

FilesMenuStore::FilesMenuStore(std::shared_ptr<platform::Settings> defaults,
                               platform::NotificationCenter& notificationCenter, FilesRecipeEntries recipeEntries)
    : defaults_(std::move(defaults)), notificationCenter_(notificationCenter),
      recipeEntries_(std::move(recipeEntries)) {}

void FilesMenuStore::installRecipeLibrary(FilesRecipeEntries recipeEntries) {
    std::lock_guard lock(libraryMutex());
    installedLibrary() = std::move(recipeEntries);
}

FilesMenuStore& FilesMenuStore::shared() {
    // The library is looked up on each call, so one installed after first use still counts.
    static FilesMenuStore store(platform::Settings::standard(), platform::NotificationCenter::defaultCenter(),
                                [](const std::set<std::string>& methods) -> std::vector<FilesRecipeEntry> {
                                    FilesRecipeEntries library;
                                    {
                                        // Only the copy is made under the lock. The library runs
                                        // after it is released, so a slow listing holds up nobody
                                        // and one that installs a library cannot deadlock on this
                                        // mutex.
                                        std::lock_guard lock(libraryMutex());
                                        library = installedLibrary();
                                    }
                                    // Thrown rather than answered with an empty list: publish
                                    // would take an empty list as a real listing and prune every
                                    // stored recipe.
                                    if (!library) throw std::logic_error("no recipe library");
                                    return library(methods);
                                });
    return store;
}

// --- Menu membership and order.

std::vector<std::string> FilesMenuStore::orderedRecipeIDs() const {
    return defaults_->stringArray(key(orderedRecipeIDsKey)).value_or(std::vector<std::string>{});
}

bool FilesMenuStore::isInMenu(const std::string& id) const {
    const auto order = orderedRecipeIDs();
    return std::find(order.begin(), order.end(), id) != order.end();
}

void FilesMenuStore::storeOrder(const std::vector<std::string>& order) {
    defaults_->set(key(orderedRecipeIDsKey), nlohmann::json(order));
}

// True means the recipe is in the menu afterwards, so an id already there succeeds even when the
// menu is full or no library can be listed, and nothing is stored or posted for it.
bool FilesMenuStore::add(const std::string& id) {
    auto order = orderedRecipeIDs();
    if (std::find(order.begin(), order.end(), id) != order.end()) return true;
    // Counts stored ids, including those whose recipe is gone until publish prunes them. With 8
    // stored, a ninth is refused.
    if (order.size() >= limit) return false;
    if (!recipeEntries_) return false;
    std::vector<FilesRecipeEntry> entries;
    try {
        entries = recipeEntries_(availableMethods());
    } catch (const std::exception&) {
        return false;
    }
    const bool found = std::any_of(entries.begin(), entries.end(),
                                   [&](const FilesRecipeEntry& e) { return e.usable && e.id == id; });
    if (!found) return false;
    order.push_back(id);
    // Must come before publish, which reads the order back from the defaults instead of taking it
    // from here.
    storeOrder(order);
    publish();
    return true;
}

void FilesMenuStore::remove(const std::string& id) {
    auto order = orderedRecipeIDs();
    const auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return;
    order.erase(it);
    storeOrder(order);
    publish();
}

void FilesMenuStore::move(const std::string& id, long long offset) {
    auto order = orderedRecipeIDs();
    const auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return;
    const long long i = it - order.begin();
    const long long last = static_cast<long long>(order.size()) - 1;
    // Saturating: an offset near the limits of the type must not wrap around.
    long long target = 0;
    // The index is never negative, so only a large positive offset can overflow, and it lands on
    // the last place.
    if (__builtin_add_overflow(i, offset, &target)) target = offset < 0 ? 0 : last;
    target = std::clamp(target, 0LL, last);
    if (target == i) return;
    // Target is the index after the move. In [a, b, c], moving a by 1 erases it to leave [b, c]
    // and inserts at 1, giving [b, a, c]; an offset of 10 is clamped to 2, which is the end of the
    // shortened list and still a valid place to insert.
    order.erase(order.begin() + i);
    order.insert(order.begin() + target, id);
    storeOrder(order);
    publish();
}

// A listing that throws and one that is empty differ: the first leaves order and file untouched,
// the second clears the order and writes a file without items. The notification follows in both
// cases.
void FilesMenuStore::publish() {
    std::vector<FilesRecipeEntry> entries;
    bool listed = false;
    if (recipeEntries_) {
        try {
            entries = recipeEntries_(availableMethods());
            listed = true;
        } catch (const std::exception&) {}
    }
    if (listed) {
        // The library lists one usable entry per id; should a listing hold more, the first wins.
        std::map<std::string, const FilesRecipeEntry*> usable;
        // The map points into entries, which must therefore stay unchanged until the items are
        // built.
        for (const auto& e : entries)
            if (e.usable) usable.emplace(e.id, &e);
        const auto stored = orderedRecipeIDs();
        std::vector<std::string> kept;
        for (const auto& id : stored)
            if (usable.count(id)) kept.push_back(id);
        // The order is the user's, not the library's; it is written back only when an id was
        // dropped.
        if (kept != stored) storeOrder(kept);
        FilesMenuFile file;
        file.version = 1;
        // Each kept id was found in the map above, so at() cannot throw. The summary reads "1
        // output" for one and "3 outputs" for three.
        for (const auto& id : kept) {
            const FilesRecipeEntry& recipe = *usable.at(id);
            file.items.push_back(
                {id, recipe.name,
                 std::to_string(recipe.outputCount) + " output" + (recipe.outputCount == 1 ? "" : "s")});
        }
        try {
            FilesMenuShared::write(file);
        } catch (const std::exception&) {
            // The previous file stays in place; nothing is reported.
        }
    }
    // Posted even when the file could not be written, so it tells observers to read the store
    // again, not that the file is new.
    notificationCenter_.post(std::string(didChange), this);
}

// --- First-run prompts.

void FilesMenuStore::acknowledge(const FilesMenuIdentity& identity) {
    const std::string k = key(acknowledgedKey);
    // Reading and writing happen inside one update, so the new key is added to the list as it
    // stands at that moment.
    defaults_->update([&](nlohmann::json& all) {
        std::set<std::string> keys;
        if (const auto it = all.find(k); it != all.end() && it->is_array()) {
            bool allStrings = true;
            for (const auto& e : *it) allStrings = allStrings && e.is_string();
            // One element that is not a string discards the whole old list: ["enlarge", 3] plus
            // recipe r becomes ["recipe:r"]. The set also removes duplicates and sorts the keys.
            if (allStrings)
                for (const auto& e : *it) keys.insert(e.get<std::string>());
        }
        keys.insert(identity.settingsKey());
        all[k] = nlohmann::json(std::vector<std::string>(keys.begin(), keys.end()));
    });
}

bool FilesMenuStore::isAcknowledged(const FilesMenuIdentity& identity) const {
    const auto keys = defaults_->stringArray(key(acknowledgedKey)).value_or(std::vector<std::string>{});
    return std::find(keys.begin(), keys.end(), identity.settingsKey()) != keys.end();
}

bool FilesMenuStore::hasAcknowledgements() const {
    return !defaults_->stringArray(key(acknowledgedKey)).value_or(std::vector<std::string>{}).empty();
}

void FilesMenuStore::resetAcknowledgements() { defaults_->set(key(acknowledgedKey), nlohmann::json::array()); }

// --- Folder runs.

nlohmann::json FilesMenuStore::dictionary(std::string_view k) const {
    auto v = defaults_->value(key(k));
    if (!v || !v->is_object()) return nlohmann::json::object();
    return *v;
}

// The callback changes a copy of the stored object, which then replaces it, so entries of other
// commands survive. A missing value, or one that is not an object, starts as an empty object.
void FilesMenuStore::updateDictionary(std::string_view k, const std::function<void(nlohmann::json&)>& change) {
    const std::string name = key(k);
    defaults_->update([&](nlohmann::json& all) {
        nlohmann::json dict = nlohmann::json::object();
        if (const auto it = all.find(name); it != all.end() && it->is_object()) dict = *it;
        change(dict);
        all[name] = std::move(dict);
    });
}

bool FilesMenuStore::includeSubfolders(const FilesMenuIdentity& identity) const {
    const auto dict = dictionary(includeSubfoldersKey);
    const auto it = dict.find(identity.settingsKey());
    // Only a stored boolean true counts; a missing entry or a number 1 reads as false.
    return it != dict.end() && it->is_boolean() && it->get<bool>();
}

void FilesMenuStore::setIncludeSubfolders(bool value, const FilesMenuIdentity& identity) {
    updateDictionary(includeSubfoldersKey, [&](nlohmann::json& d) { d[identity.settingsKey()] = value; });
}

std::optional<std::filesystem::path> FilesMenuStore::folderDestination(const FilesMenuIdentity& identity) const {
    const auto dict = dictionary(folderDestinationsKey);
    const auto it = dict.find(identity.settingsKey());
    // An empty string counts as no destination, just like a missing entry.
    if (it == dict.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return std::filesystem::path(it->get<std::string>());
}

void FilesMenuStore::setFolderDestination(const std::optional<std::filesystem::path>& path,
                                          const FilesMenuIdentity& identity) {
    updateDictionary(folderDestinationsKey, [&](nlohmann::json& d) {
        if (path) d[identity.settingsKey()] = path->string();
        else d.erase(identity.settingsKey());
    });
}

// --- Quick-export settings.

std::optional<EnlargeOptionsSnapshot> FilesMenuStore::storedSnapshot(int scale) const {
    const auto data = defaults_->dataValue(enlargeKey(scale));
    if (!data) return std::nullopt;
    return EnlargeOptionsSnapshot::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// When encoding fails, the snapshot already stored for this scale stays in force.
void FilesMenuStore::storeSnapshot(const EnlargeOptionsSnapshot& snapshot, int scale) {
    const auto bytes = snapshot.encode();
    if (!bytes) return; // an options record that cannot be encoded stores nothing
    defaults_->setData(enlargeKey(scale), std::vector<unsigned char>(bytes->begin(), bytes->end()));
}

exporting::ExportOptions FilesMenuStore::enlargeOptions(int scale) const {
    return enlargeOptions(scale, exporting::ExportOptions::saved(*defaults_));
}

bool FilesMenuStore::hasCustomEnlargeOptions(int scale) const {
    // Looks only for stored bytes and does not decode them.
    return defaults_->dataValue(enlargeKey(scale)).has_value();
}

// With the snapshot gone, enlargeOptions returns the saved export settings unchanged.
void FilesMenuStore::resetEnlargeOptions(int scale) { defaults_->remove(enlargeKey(scale)); }

} // namespace pelorin::filesmenu
