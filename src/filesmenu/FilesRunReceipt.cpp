/*
 * Converts run summaries to receipts and back, and receipts to and from JSON. A summary becomes a
 * receipt through from(), toJson() writes it out, and fromJson() rebuilds it only if every
 * required field passes its check. A field added to the receipt has to be carried through all four
 * functions.
 */
#include "filesmenu/FilesRunReceipt.h"

#include "platform/Json.h"
#include "platform/Uuid.h"

#include <limits>

namespace pelorin::filesmenu {

FilesRunReceipt FilesRunReceipt::from(const FilesRunSummary& s, std::optional<std::string> id) {
    // A given id is kept unchecked; it must be a UUID, or fromJson will refuse the saved record.
    return {id ? std::move(*id) : platform::makeUuid(),
            s.itemTitle,
            s.exported,
            s.skipped,
            s.failed,
            s.numbered,
            s.usedEnhance,
            s.reasons};
}

FilesRunSummary FilesRunReceipt::summary() const {
    return {itemTitle, exported, skipped, failed, numbered, usedEnhance, reasons};
}

nlohmann::ordered_json FilesRunReceipt::toJson() const {
    nlohmann::ordered_json json;
    json["id"] = id;
    // fromJson undoes this with pathBytes, so the two calls must change together.
    json["itemTitle"] = platform::json::pathText(itemTitle); // a file name, as often as not
    json["exported"] = exported;
    json["skipped"] = skipped;
    json["failed"] = failed;
    json["numbered"] = numbered;
    json["usedEnhance"] = usedEnhance;
    if (!reasons.empty()) json["reasons"] = reasons;
    return json;
}

std::optional<FilesRunReceipt> FilesRunReceipt::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    // The pointer refers into json and is null for a missing key or a value that is not a string.
    const auto text = [&](const char* key) -> const nlohmann::json* {
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? &*it : nullptr;
    };
    // Whole numbers only, as a count is: 2.5 or 1e300 is not one.
    const auto count = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        // The parser keeps non-negative numbers as unsigned, so one past the signed range must be
        // refused before the conversion: 9223372036854775808 would otherwise come out negative.
        // Negative integers skip this test and are accepted.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return it->get<std::int64_t>();
    };
    const auto* id = text("id");
    const auto* title = text("itemTitle");
    const auto enhance = json.find("usedEnhance");
    const auto exported = count("exported"), skipped = count("skipped"), failed = count("failed"),
               numbered = count("numbered");
    // The end check on enhance comes before its type check, because an end iterator must not be
    // dereferenced.
    if (!id || !title || enhance == json.end() || !enhance->is_boolean() || !exported || !skipped || !failed ||
        !numbered)
        return std::nullopt;
    auto uuid = platform::parseUuid(id->get<std::string>());
    if (!uuid) return std::nullopt;
    // Optional: lines that are not text are left out.
    std::vector<std::string> reasons;
    if (const auto it = json.find("reasons"); it != json.end() && it->is_array())
        for (const auto& line : *it)
            if (line.is_string()) reasons.push_back(line.get<std::string>());
    return FilesRunReceipt{std::move(*uuid),
                           platform::json::pathBytes(title->get<std::string>()),
                           *exported,
                           *skipped,
                           *failed,
                           *numbered,
                           enhance->get<bool>(),
                           std::move(reasons)};
}

} // namespace pelorin::filesmenu
