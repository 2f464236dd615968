/*
 * Keeps the receipt list as one JSON value in the settings. Both save() and replace() read the
 * whole list through all(), change it in memory and write it back through store(). The list order
 * carries the age, newest first, since receipts hold no time.
 */
#include "filesmenu/FilesRunReceiptStore.h"

#include "platform/Json.h"
#include "platform/Uuid.h"

#include <algorithm>

namespace pelorin::filesmenu {

FilesRunReceiptStore::FilesRunReceiptStore(std::shared_ptr<platform::Settings> defaults)
    : defaults_(std::move(defaults)) {}

FilesRunReceiptStore& FilesRunReceiptStore::shared() {
    static FilesRunReceiptStore store(platform::Settings::standard());
    return store;
}

FilesRunReceipt FilesRunReceiptStore::save(const FilesRunReceipt& receipt) {
    auto list = all();
    // Ids are compared as exact text, so the receipt's id should have the upper-case form that
    // all() returns.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const FilesRunReceipt& r) { return r.id == receipt.id; }),
               list.end());
    list.insert(list.begin(), receipt);
    // With 20 stored, a new id makes 21 and the last, oldest one is dropped; saving a known id
    // again stays at 20.
    if (list.size() > limit) list.resize(limit);
    store(list);
    return receipt;
}

bool FilesRunReceiptStore::replace(const FilesRunReceipt& receipt) {
    auto list = all();
    auto found = std::find_if(list.begin(), list.end(), [&](const FilesRunReceipt& r) { return r.id == receipt.id; });
    if (found == list.end()) return false;
    *found = receipt;
    store(list);
    return true;
}

// Overwrites the whole value, so records that all() passed over are gone after this.
void FilesRunReceiptStore::store(const std::vector<FilesRunReceipt>& list) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : list) array.push_back(r.toJson());
    const std::string bytes = platform::json::write(array);
    defaults_->setData(std::string(receiptsKey), std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<FilesRunReceipt> FilesRunReceiptStore::all() const {
    const auto data = defaults_->dataValue(std::string(receiptsKey));
    if (!data) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so reads as empty.
    const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!json.is_array()) return {};
    std::vector<FilesRunReceipt> list;
    // One damaged record must not cost the others: the next save would write the list back.
    for (const auto& element : json)
        if (auto r = FilesRunReceipt::fromJson(element)) list.push_back(std::move(*r));
    return list;
}

std::optional<FilesRunReceipt> FilesRunReceiptStore::receipt(const std::string& id) const {
    // Parsing brings the id to the stored upper-case form, so a lower-case one matches too.
    const auto wanted = platform::parseUuid(id);
    if (!wanted) return std::nullopt;
    for (auto& r : all())
        if (r.id == *wanted) return std::move(r);
    return std::nullopt;
}

} // namespace pelorin::filesmenu
