// The vocabulary of the desktop-automation intents: the size, method and format options (raw
// values and titles), the recipe entity and the two app shortcuts. On Linux there are no spoken
// phrases or shortcut tiles; the declarations reach users as annotations of the bus interface.
//
// Immutable values and constant tables; any thread.
#pragma once
#include "agent/AgentProtocol.h"
#include "agent/service/AgentIntentMapping.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::agent {

enum class EnlargeSizeOption { x2, x4, x8, longEdge };
enum class EnlargeMethodOption { exact, clarity, enhance };
enum class EnlargeFormatOption { same, png, jpeg, tiff, webp, avif, heic };

template <class Option> struct IntentOptionCase {
    Option option;
    std::string_view rawValue;
    std::string_view title;
};

// Each option type specialises this with its type display name and its cases in order.
template <class Option> struct IntentOptionTable;

template <> struct IntentOptionTable<EnlargeSizeOption> {
    static constexpr std::string_view typeName = "Size";
    static constexpr std::array<IntentOptionCase<EnlargeSizeOption>, 4> cases{{
        {EnlargeSizeOption::x2, exportNames::size::x2.intent, "2\u00D7"},
        {EnlargeSizeOption::x4, exportNames::size::x4.intent, "4\u00D7"},
        {EnlargeSizeOption::x8, exportNames::size::x8.intent, "8\u00D7"},
        {EnlargeSizeOption::longEdge, exportNames::size::longEdge.intent, "Long edge (px)"},
    }};
};

template <> struct IntentOptionTable<EnlargeMethodOption> {
    static constexpr std::string_view typeName = "Method";
    static constexpr std::array<IntentOptionCase<EnlargeMethodOption>, 3> cases{{
        {EnlargeMethodOption::exact, exportNames::method::exact.agent, "Exact"},
        {EnlargeMethodOption::clarity, exportNames::method::clarity.agent, "Clarity"},
        {EnlargeMethodOption::enhance, exportNames::method::estimate.agent, "Enhance (AI-estimated detail)"},
    }};
};

template <> struct IntentOptionTable<EnlargeFormatOption> {
    static constexpr std::string_view typeName = "Format";
    static constexpr std::array<IntentOptionCase<EnlargeFormatOption>, 7> cases{{
        {EnlargeFormatOption::same, exportNames::format::sameAsSource, "Same as source"},
        {EnlargeFormatOption::png, exportNames::format::png, "PNG"},
        {EnlargeFormatOption::jpeg, exportNames::format::jpeg, "JPEG"},
        {EnlargeFormatOption::tiff, exportNames::format::tiff, "TIFF"},
        {EnlargeFormatOption::webp, exportNames::format::webp, "WebP"},
        {EnlargeFormatOption::avif, exportNames::format::avif, "AVIF"},
        {EnlargeFormatOption::heic, exportNames::format::heic, "HEIC"},
    }};
};

template <class Option> constexpr std::string_view rawValue(Option option) {
    for (const auto& c : IntentOptionTable<Option>::cases)
        if (c.option == option) return c.rawValue;
    return {};
}

template <class Option> constexpr std::string_view title(Option option) {
    for (const auto& c : IntentOptionTable<Option>::cases)
        if (c.option == option) return c.title;
    return {};
}

// Exact and case-sensitive: "X4" is no size.
template <class Option> constexpr std::optional<Option> optionFromRawValue(std::string_view text) {
    for (const auto& c : IntentOptionTable<Option>::cases)
        if (c.rawValue == text) return c.option;
    return std::nullopt;
}

// The agent protocol's format (or method) of the same raw value.
AgentFormat agentFormat(EnlargeFormatOption option);
AgentMethod agentMethod(EnlargeMethodOption option);

// One saved recipe as the intents show it: its id is its identity, its name its title.
struct RecipeEntity {
    static constexpr std::string_view typeName = "Pelorin Recipe";

    std::string id;
    std::string name;

    static RecipeEntity from(const AgentIntentMapping::RecipeSummary& summary) { return {summary.id, summary.name}; }
    bool operator==(const RecipeEntity&) const = default;
};

// The two app shortcuts: an intent with its default parameters, one phrase around the
// application's name, a short title and the symbol the platform would show.
struct AppShortcut {
    std::string_view intent; // the bus method
    std::string_view phraseBeforeName;
    std::string_view phraseAfterName;
    std::string_view shortTitle;
    std::string_view systemImage;

    std::string phrase(std::string_view applicationName) const {
        return std::string(phraseBeforeName) + std::string(applicationName) + std::string(phraseAfterName);
    }
};

namespace PelorinAppShortcuts {
inline constexpr std::string_view applicationName = "Pelorin";
std::vector<AppShortcut> appShortcuts();
} // namespace PelorinAppShortcuts

} // namespace pelorin::agent
