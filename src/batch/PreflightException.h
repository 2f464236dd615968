// Why one source is left out of a batch: a class code for lists, a cause, a user sentence.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::batch {

enum class PreflightExceptionClass { unsupportedFormat, smallerThanTarget, overCodecLimit, unreadable, nameCollision };

// "UNSUPPORTED_FORMAT", "SMALLER_THAN_TARGET", "OVER_CODEC_LIMIT", "UNREADABLE", "NAME_COLLISION".
std::string_view rawValue(PreflightExceptionClass code);
std::optional<PreflightExceptionClass> preflightExceptionClass(std::string_view raw);

struct PreflightException {
    enum class Cause {
        notAnImage,
        unreadable,
        targetSmallerThanSource,
        codecLimit,
        memoryLimit,
        dimensionLimit,
        folderUnreadable,
    };

    PreflightExceptionClass code = PreflightExceptionClass::unreadable;
    Cause cause = Cause::unreadable;
    std::string message;

    // The heading under which exclusions are grouped for display.
    std::string_view groupLabel() const { return groupLabel(cause); }
    static std::string_view groupLabel(Cause cause);

    bool operator==(const PreflightException&) const = default;
};

// The case name: "notAnImage", "targetSmallerThanSource", …
std::string_view rawValue(PreflightException::Cause cause);
std::optional<PreflightException::Cause> preflightCause(std::string_view raw);

} // namespace pelorin::batch
