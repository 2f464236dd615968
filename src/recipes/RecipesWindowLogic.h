// The Recipes window's rules that need no window: the list order, when a Files-menu box is
// enabled, the header and helper texts and the move buttons; and the rules of its sheets (typed
// numbers, the size ceiling, a recipe's own destination, proposed file names, the preview's
// texts, the alerts' sentences).
//
// Pure functions of plain values; safe from any thread.
#pragma once
#include "recipes/RecipeBatchPlan.h"
#include "recipes/RecipeDraft.h"
#include "recipes/RecipeStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::recipes {

namespace RecipesWindowLogic {

// Files-menu members first, in stored order (ids without an entry, refused entries and repeated
// ids skipped; of two files with one id the first listed, the newest, stands for it); then every
// other entry, sorted by name with the locale's case-insensitive order, equal names keeping
// their library order.
std::vector<RecipeStore::LibraryEntry> sortedEntries(const std::vector<RecipeStore::LibraryEntry>& entries,
                                                     const std::vector<std::string>& orderedIDs);
bool isMembershipControlEnabled(bool entryIsUsable, bool isMember, std::size_t memberCount, std::size_t limit);
// "3 of 8 recipes" (the plural even for one).
std::string headerCountText(std::size_t memberCount, std::size_t limit);
std::string helperText(std::size_t memberCount, std::size_t limit);
// Where GNOME Files is not installed: recipes run from this window only.
std::string helperTextWithoutFiles();

struct MoveEnablement {
    bool up = false;
    bool down = false;
    bool operator==(const MoveEnablement&) const = default;
};
MoveEnablement moveEnablement(const std::optional<std::string>& selectedID, const std::vector<std::string>& orderedIDs);

// "1 output", "2 outputs", "0 outputs".
std::string outputCountText(std::size_t count);

// The draft "New…" opens: a fresh upper-case UUID, "Untitled Recipe", no creation time, one
// default output (Enhance (AI), longest side 2000, WebP).
RecipeDraft newRecipe(std::string id);

// The alert of a refused entry: "“X” can’t run on this computer" and its informative text.
std::string unavailableTitle(const std::string& name);
std::string unavailableText(const std::optional<std::string>& refusal);
// Why a refused file cannot run: its refusal, else the words for a step this build lacks.
std::string unavailableReason(const std::optional<std::string>& refusal);

// A name offered as a file name in a save dialog: "/" becomes "-", so a shared recipe's name
// cannot lead the dialog into another folder.
std::string proposedFileName(const std::string& name);

} // namespace RecipesWindowLogic

namespace RecipeSheetRules {

// A typed number: spaces and tabs trimmed at both ends, then a whole C-locale decimal ("2e3" is
// 2000, a leading "+" is allowed); anything else, and nan or inf, is 0.
double typedNumber(std::string_view text);
// The size ceiling: trimmed; empty or not an optionally signed run of digits is none; n gives
// n × 1024 bytes, none when that does not fit 64 bits.
std::optional<std::int64_t> ceilingBytes(std::string_view text);
// The ceiling field's text for stored bytes (whole kilobytes), empty for none.
std::string ceilingText(const std::optional<std::int64_t>& maxBytes);
// A box side's text: the whole-number part of a positive value; empty for 0 or less, NaN, or a
// value beyond a signed 64-bit number.
std::string boxSideText(double value);
// The folder every output saves to, compared by composed form (NFC); none when the list is
// empty or one output saves beside its source or elsewhere.
std::optional<std::string> ownDestination(const std::vector<RecipeOutputDraft>& outputs);
// AI detail slider (0 … 100) to a strength: ÷ 100, limited to 0.1 … 1.0 (non-finite gives 1.0).
double strengthFromSlider(double sliderValue);
// A slider value to a whole number, halves away from zero.
int sliderWhole(double value);

// The apply preview: "“Name” — 3 files will be exported" or "“Name” — 3 of 5 will be exported —
// 2 excluded".
std::string previewHeading(const std::string& recipeName, const RecipeBatchPlan& plan);
// "Export 1 File", "Export 3 Files", "Nothing to Export".
std::string exportButtonTitle(std::size_t planned);
std::size_t plannedCount(const RecipeBatchPlan& plan);

} // namespace RecipeSheetRules

} // namespace pelorin::recipes
