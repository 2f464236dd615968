/*
 * Works out what the Recipes window and its sheets show or accept, from plain values alone: list
 * order, enabled states, sentences and the meaning of typed text. The functions share no state and
 * need no call order. The first namespace serves the window's list, the second its sheets, where
 * ceilingBytes and ceilingText translate one field in opposite directions. Typed text that cannot
 * be used yields 0 or none instead of an exception, so a caller tests the result.
 */
#include "recipes/RecipesWindowLogic.h"

#include "menumodel/ComposedText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>

namespace pelorin::recipes {

namespace RecipesWindowLogic {

namespace {

// Case-insensitive, accent-sensitive order of the user's locale (ICU's secondary strength).
class NameOrder {
public:
    NameOrder() {
        // A process in the C locale gets ICU's "en_US_POSIX", whose order is byte order with
        // capitals first: no language preference there, so the root order serves.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(locale, status));
        // The collator belongs to the caller of createInstance, hence the unique_ptr. U_FAILURE is
        // true for errors only, so a warning that ICU used a fallback locale's rules keeps the
        // collator. After an error the pointer is empty, which less() takes as the sign to compare
        // bytes.
        if (U_FAILURE(status)) collator_.reset();
        else collator_->setStrength(icu::Collator::SECONDARY);
    }
    // Names that differ only in case are equal here: neither is less than the other, so "Apple"
    // and "apple" stay in the order the stable sort found them.
    bool less(const std::string& a, const std::string& b) const {
        if (!collator_) return a < b;
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator_->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b),
                                               status);
        return U_SUCCESS(status) ? result == UCOL_LESS : a < b;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

} // namespace

std::vector<RecipeStore::LibraryEntry> sortedEntries(const std::vector<RecipeStore::LibraryEntry>& entries,
                                                     const std::vector<std::string>& orderedIDs) {
    // The first entry of an id is the newest file (the library lists newest first).
    std::unordered_map<std::string, const RecipeStore::LibraryEntry*> byID;
    // emplace leaves an existing key alone, which is what makes the first listed entry win. The
    // map points into `entries`, so nothing is copied until an entry is chosen.
    for (const auto& entry : entries) byID.emplace(entry.id(), &entry);

    std::vector<RecipeStore::LibraryEntry> result;
    std::set<std::string> ordered;
    for (const auto& id : orderedIDs) {
        auto found = byID.find(id);
        // With stored ids B, X, A, B and no entry for X, the result starts B, A. A refused entry
        // is not marked as ordered, so it still reaches the sorted part below.
        if (found == byID.end() || !found->second->isUsable() || ordered.count(id)) continue;
        ordered.insert(id);
        result.push_back(*found->second);
    }
    std::vector<RecipeStore::LibraryEntry> rest;
    // An unusable file is listed even if its id was placed above, because it did not stand for
    // that member. A usable one with a placed id is left out, so the member does not appear twice.
    for (const auto& entry : entries)
        if (!entry.isUsable() || !ordered.count(entry.id())) rest.push_back(entry);
    const NameOrder order;
    std::stable_sort(rest.begin(), rest.end(),
                     [&](const auto& a, const auto& b) { return order.less(a.name, b.name); });
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

bool isMembershipControlEnabled(bool entryIsUsable, bool isMember, std::size_t memberCount, std::size_t limit) {
    // A member's box stays enabled at the limit so that it can be unchecked: at 8 of 8 a member
    // gives true and a non-member false. An unusable entry gives false even if it is a member.
    return entryIsUsable && (isMember || memberCount < limit);
}

std::string headerCountText(std::size_t memberCount, std::size_t limit) {
    return std::to_string(memberCount) + " of " + std::to_string(limit) + " recipes";
}

std::string helperText(std::size_t memberCount, std::size_t limit) {
    if (memberCount >= limit)
        return "Your Files menu has " + std::to_string(limit) + " recipes. Uncheck one to add another.";
    return "Choose recipes to run from Files.";
}

std::string helperTextWithoutFiles() { return "Apply a recipe to the photo open in the main window or to a folder."; }

MoveEnablement moveEnablement(const std::optional<std::string>& selectedID,
                              const std::vector<std::string>& orderedIDs) {
    if (!selectedID) return {};
    const auto found = std::find(orderedIDs.begin(), orderedIDs.end(), *selectedID);
    if (found == orderedIDs.end()) return {};
    const auto i = static_cast<std::size_t>(found - orderedIDs.begin());
    // Adding 1 to i avoids subtracting from an unsigned size. Of three ids the first gives down
    // only, the last up only; a single id gives neither.
    return {.up = i > 0, .down = i + 1 < orderedIDs.size()};
}

std::string outputCountText(std::size_t count) { return std::to_string(count) + (count == 1 ? " output" : " outputs"); }

RecipeDraft newRecipe(std::string id) {
    return {.id = std::move(id), .name = "Untitled Recipe", .outputs = {RecipeOutputDraft{}}, .created = {}};
}

std::string unavailableTitle(const std::string& name) { return "“" + name + "” can’t run on this computer"; }

std::string unavailableReason(const std::optional<std::string>& refusal) {
    return refusal ? *refusal : std::string("This recipe uses a step this build does not have.");
}

std::string unavailableText(const std::optional<std::string>& refusal) {
    return unavailableReason(refusal) +
           "\n\nNothing was changed: the recipe file is exactly as it was shared with you.";
}

std::string proposedFileName(const std::string& name) {
    std::string result = name;
    // Replacing single bytes is sound in UTF-8, where the byte of "/" does not occur inside a
    // longer character.
    std::replace(result.begin(), result.end(), '/', '-');
    return result;
}

} // namespace RecipesWindowLogic

namespace RecipeSheetRules {

namespace {

// The result is a view into the caller's characters, which must outlive it. Blank text returns
// early, before npos could enter the length arithmetic.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

double typedNumber(std::string_view text) {
    std::string_view number = trimmed(text);
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        // "+-1" and "+ 1" are no numbers.
        if (number.empty() || number.front() == '-' || number.front() == '+') return 0;
    }
    if (number.empty()) return 0;
    double value = 0;
    const char* end = number.data() + number.size();
    // from_chars ignores the locale but refuses a leading "+", hence the removal above. "12px" and
    // "2,5" stop before the end and give 0, as does "1e999", which is out of range. It does accept
    // "inf" and "nan", so finiteness is tested separately.
    const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
    return value;
}

std::optional<std::int64_t> ceilingBytes(std::string_view text) {
    std::string_view number = trimmed(text);
    if (number.empty()) return std::nullopt;
    bool negative = false;
    if (number.front() == '+' || number.front() == '-') {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    // This also stops "--5": one sign is already gone, and from_chars would accept the second
    // minus.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t kilobytes = 0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, kilobytes);
    if (error != std::errc() || stop != end) return std::nullopt;
    std::int64_t bytes = 0;
    // The largest count that fits is 9007199254740991. The product is not negative here, so giving
    // it the sign afterwards cannot overflow: "-5" becomes -5120.
    if (__builtin_mul_overflow(kilobytes, std::int64_t{1024}, &bytes)) return std::nullopt;
    return negative ? -bytes : bytes;
}

std::string ceilingText(const std::optional<std::int64_t>& maxBytes) {
    // The division drops a partial kilobyte: 1536 bytes show as "1".
    return maxBytes ? std::to_string(*maxBytes / 1024) : std::string();
}

std::string boxSideText(double value) {
    // 2^63: the first double beyond a signed 64-bit whole number.
    if (!(value > 0) || value >= 9223372036854775808.0) return {};
    return std::to_string(static_cast<std::int64_t>(value));
}

std::optional<std::string> ownDestination(const std::vector<RecipeOutputDraft>& outputs) {
    if (outputs.empty() || !outputs.front().destinationPath) return std::nullopt;
    const std::string first = filesmenu::composedForm(*outputs.front().destinationPath);
    for (const auto& output : outputs)
        if (!output.destinationPath || filesmenu::composedForm(*output.destinationPath) != first) return std::nullopt;
    // The first output's path goes back in its stored spelling; the composed form serves the
    // comparison only.
    return outputs.front().destinationPath;
}

double strengthFromSlider(double sliderValue) {
    const double strength = sliderValue / 100.0;
    if (!std::isfinite(strength)) return 1.0;
    // A slider at 55 gives 0.55, at 5 the floor of 0.1. NaN has to be gone by now, since clamp
    // cannot order it.
    return std::clamp(strength, 0.1, 1.0);
}

int sliderWhole(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(value));
}

std::size_t plannedCount(const RecipeBatchPlan& plan) {
    std::size_t planned = 0;
    // Rows count, not units: two units of 2 and 3 rows make 5.
    for (const auto& unit : plan.units) planned += unit.rows.size();
    return planned;
}

std::string previewHeading(const std::string& recipeName, const RecipeBatchPlan& plan) {
    const std::size_t planned = plannedCount(plan);
    const std::size_t excluded = plan.exceptions.size();
    std::string summary;
    if (excluded == 0) summary = std::to_string(planned) + (planned == 1 ? " file" : " files") + " will be exported";
    else
        summary = std::to_string(planned) + " of " + std::to_string(planned + excluded) + " will be exported — " +
                  std::to_string(excluded) + " excluded";
    return "“" + recipeName + "” — " + summary;
}

std::string exportButtonTitle(std::size_t planned) {
    if (planned == 0) return "Nothing to Export";
    return "Export " + std::to_string(planned) + (planned == 1 ? " File" : " Files");
}

} // namespace RecipeSheetRules

} // namespace pelorin::recipes
