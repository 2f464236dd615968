/*
 * Keeps run receipts as one JSON array under a single settings key, newest save first. Nothing is
 * cached: every read parses the stored array again, and every change reads the whole list, edits
 * it and writes it all back. Lookups go through the same read, so they see the latest write.
 */
#include "filesmenu/FinderRunReceiptStore.h"

#include "platform/Json.h"
#include "platform/Uuid.h"

#include <algorithm>

namespace pelorin::filesmenu {

FinderRunReceiptStore::FinderRunReceiptStore(std::shared_ptr<platform::Settings> defaults)
    : defaults_(std::move(defaults)) {}

FinderRunReceiptStore& FinderRunReceiptStore::shared() {
    static FinderRunReceiptStore store(platform::Settings::standard());
    return store;
}

FinderRunReceipt FinderRunReceiptStore::save(const FinderRunReceipt& receipt) {
    auto list = all();
    // Dropping the old record first keeps ids unique and moves a receipt saved again to the front:
    // saving B into A, B, C gives B, A, C.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const FinderRunReceipt& r) { return r.id == receipt.id; }),
               list.end());
    list.insert(list.begin(), receipt);
    // New receipts enter at the front, so trimming the tail drops the oldest saves.
    if (list.size() > limit) list.resize(limit);
    store(list);
    return receipt;
}

// Unlike save, keeps the receipt's place in the list, and writes nothing when its id is not
// stored.
bool FinderRunReceiptStore::replace(const FinderRunReceipt& receipt) {
    auto list = all();
    auto found = std::find_if(list.begin(), list.end(), [&](const FinderRunReceipt& r) { return r.id == receipt.id; });
    if (found == list.end()) return false;
    *found = receipt;
    store(list);
    return true;
}

void FinderRunReceiptStore::store(const std::vector<FinderRunReceipt>& list) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : list) array.push_back(r.toJson());
    const std::string bytes = platform::json::write(array);
    defaults_->setData(std::string(receiptsKey), std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<FinderRunReceipt> FinderRunReceiptStore::all() const {
    const auto data = defaults_->dataValue(std::string(receiptsKey));
    if (!data) return {};
    // With exceptions off, malformed text gives a discarded value, which fails the array check and
    // reads as no receipts.
    const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!json.is_array()) return {};
    std::vector<FinderRunReceipt> list;
    // One damaged record must not cost the others: the next save would write the list back.
    for (const auto& element : json)
        if (auto r = FinderRunReceipt::fromJson(element)) list.push_back(std::move(*r));
    return list;
}

std::optional<FinderRunReceipt> FinderRunReceiptStore::receipt(const std::string& id) const {
    // Ids are compared as parsed values, not text; one that does not parse matches nothing.
    const auto wanted = platform::parseUuid(id);
    if (!wanted) return std::nullopt;
    for (auto& r : all())
        if (r.id == *wanted) return std::move(r);
    return std::nullopt;
}

} // namespace pelorin::filesmenu
