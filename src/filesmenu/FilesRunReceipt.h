// The record of one finished file-manager run or agent job: its counts under an id that also
// names its notification. Unrelated to the per-export receipt documents.
//
// A plain value, safe to copy between threads. JSON: an object with every field, keys in field
// order ("id", "itemTitle", "exported", "skipped", "failed", "numbered", "usedEnhance"), and
// "reasons" (an array of lines) only when there are reasons; receipts saved without it read as
// having none.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::filesmenu {

struct FilesRunReceipt {
    std::string id; // an upper-case UUID
    std::string itemTitle;
    std::int64_t exported = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t numbered = 0;
    bool usedEnhance = false;
    std::vector<std::string> reasons;

    // A new id (platform::makeUuid) unless one is given; the summary's fields.
    static FilesRunReceipt from(const FilesRunSummary& summary, std::optional<std::string> id = std::nullopt);
    FilesRunSummary summary() const;

    nlohmann::ordered_json toJson() const;
    // Nothing when a key is missing, a value has another type or the id is not a UUID; the id
    // comes back in its canonical upper-case form.
    static std::optional<FilesRunReceipt> fromJson(const nlohmann::json& json);

    bool operator==(const FilesRunReceipt&) const = default;
};

} // namespace pelorin::filesmenu
