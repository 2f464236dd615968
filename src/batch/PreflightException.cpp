/*
 * Translates exclusion codes and causes to and from their fixed spellings, and gives a cause its
 * display heading. Two constant tables hold the pairs, and a lookup scans its table from the top.
 * An enumerator with no row comes back as an empty view and an unknown spelling as nothing, so a
 * caller reading stored text has to handle the latter.
 */
#include "batch/PreflightException.h"

#include <array>
#include <utility>

namespace pelorin::batch {

namespace {

// A new enumerator needs a row here and a larger count. A count above the number of rows would
// leave value-initialised pairs with an empty name, and an empty string would then read back as
// unsupportedFormat.
constexpr std::array<std::pair<PreflightExceptionClass, std::string_view>, 5> classNames{{
    {PreflightExceptionClass::unsupportedFormat, "UNSUPPORTED_FORMAT"},
    {PreflightExceptionClass::smallerThanTarget, "SMALLER_THAN_TARGET"},
    {PreflightExceptionClass::overCodecLimit, "OVER_CODEC_LIMIT"},
    {PreflightExceptionClass::unreadable, "UNREADABLE"},
    {PreflightExceptionClass::nameCollision, "NAME_COLLISION"},
}};

using Cause = PreflightException::Cause;
struct CauseRow {
    Cause cause;
    std::string_view raw;
    std::string_view label;
};
constexpr std::array<CauseRow, 7> causes{{
    {Cause::notAnImage, "notAnImage", "Not a supported image"},
    {Cause::unreadable, "unreadable", "Could not be read"},
    {Cause::targetSmallerThanSource, "targetSmallerThanSource", "Target smaller than the source"},
    {Cause::codecLimit, "codecLimit", "Over the format's size limit"},
    {Cause::memoryLimit, "memoryLimit", "Too large for this batch"},
    {Cause::dimensionLimit, "dimensionLimit", "Over the pixel limit"},
    {Cause::folderUnreadable, "folderUnreadable", "Folder could not be read"},
}};

} // namespace

std::string_view rawValue(PreflightExceptionClass code) {
    for (const auto& [c, name] : classNames)
        if (c == code) return name;
    return {};
}

std::optional<PreflightExceptionClass> preflightExceptionClass(std::string_view raw) {
    for (const auto& [c, name] : classNames)
        if (name == raw) return c;
    return std::nullopt;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view PreflightException::groupLabel(Cause cause) {
    for (const auto& row : causes)
        if (row.cause == cause) return row.label;
    return {};
}

std::string_view rawValue(PreflightException::Cause cause) {
    for (const auto& row : causes)
        if (row.cause == cause) return row.raw;
    return {};
}

// The match is exact and case-sensitive: "codecLimit" is found, "codeclimit" gives nothing.
std::optional<PreflightException::Cause> preflightCause(std::string_view raw) {
    for (const auto& row : causes)
        if (row.raw == raw) return row.cause;
    return std::nullopt;
}

} // namespace pelorin::batch
