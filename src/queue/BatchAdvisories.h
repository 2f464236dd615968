// Advisory lines of the on-device checks (subject quality and text), live or from a stored receipt,
// and the preference that pauses a batch on them. Pure apart from reading settings and receipts.
#pragma once
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::queue::BatchAdvisories {

inline constexpr const char* preferenceKey = "pauseBatchOnAIFlags";

// The stored Boolean; false when absent.
bool shouldPause(const platform::Settings& defaults);
bool shouldPause();

// Calls `present` with the lines only when `pause` is true and there are lines.
void reviewIfRequested(const std::vector<std::string>& lines, bool pause,
                       const std::function<void(const std::vector<std::string>&)>& present);

// Lines of one item's live check results: quality first, then text.
std::vector<std::string> lines(const subject::TextCheck::TextCheckOutcome& text,
                               const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& quality);

// Lines of a stored receipt: quality details, the text check, then its disclosures.
std::vector<std::string> lines(const nlohmann::json& receipt);

// The lines as one text: "; " between two, but only a space after a line that ends its own
// sentence ("…unavailable." or "…review…"), so no full stop is followed by a semicolon.
std::string joined(const std::vector<std::string>& lines);

// The receipt of an output as a JSON object; nothing when missing, unreadable or not an object.
std::optional<nlohmann::json> receipt(const std::filesystem::path& output);

} // namespace pelorin::queue::BatchAdvisories
