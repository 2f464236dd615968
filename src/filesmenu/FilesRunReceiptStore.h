// The run receipts of finished file-manager runs and agent jobs, newest first, at most 20, kept
// as one data value of the user defaults: "FinderRunReceiptStore.receipts", a compact JSON array.
//
// Main thread by convention; the settings file itself is safe from any thread. Nothing is
// cached: every call reads the stored value afresh.
#pragma once
#include "filesmenu/FilesRunReceipt.h"

#include "platform/Settings.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu {

class FilesRunReceiptStore {
public:
    static constexpr std::string_view receiptsKey = "FinderRunReceiptStore.receipts";
    static constexpr std::size_t limit = 20;

    explicit FilesRunReceiptStore(std::shared_ptr<platform::Settings> defaults);
    // Created on first use over the standard user defaults.
    static FilesRunReceiptStore& shared();

    // Puts the receipt at the front (dropping an older one with its id), keeps the 20 newest.
    FilesRunReceipt save(const FilesRunReceipt& receipt);
    // Puts the receipt in place of the stored one with its id, where it stands; false (nothing
    // saved) when there is none.
    bool replace(const FilesRunReceipt& receipt);
    // A stored record that does not decode is passed over; a value that is not a JSON array
    // reads as empty.
    std::vector<FilesRunReceipt> all() const;
    // The id in any case; the newest match.
    std::optional<FilesRunReceipt> receipt(const std::string& id) const;

private:
    void store(const std::vector<FilesRunReceipt>& list);

    std::shared_ptr<platform::Settings> defaults_;
};

} // namespace pelorin::filesmenu
