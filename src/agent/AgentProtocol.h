// The agent protocol's shared vocabulary: version, schema identifiers, timing constants, the
// enumerations that travel in documents, exit statuses, timestamps and the JSON writer and reader.
//
// The agent interface owns the file-and-URL protocol that scripts and the command-line client
// speak: request, result and progress documents (AgentRequest.h, AgentResult.h,
// AgentProgressEvent.h), folder layout and URLs (AgentPaths.h, AgentURL.h), the file store, the
// URL router and the request inbox. Everything here is pure and safe from any thread; reading and
// writing failures are AgentError (AgentError.h).
#pragma once
#include "agent/AgentError.h"
#include "engine/ExportWireNames.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelorin::agent {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// ---- Enumerations that travel as JSON strings ------------------------------------------------

enum class AgentCommand { enlarge, recipeRun, recipeList, status, cancel, doctor };
enum class AgentSizeMode { x2, x4, x8, percent, longEdge, width, height, box };
enum class AgentMethod { exact, clarity, enhance };
enum class AgentFormat { same, png, jpeg, tiff, webp, avif, heic };
enum class AgentIfExists { number, skip, overwrite };
enum class AgentSourceKind { file, folder };
enum class AgentProgressEventName {
    jobStarted,
    itemStarted,
    itemProgress,
    itemCompleted,
    itemFailed,
    itemSkipped,
    jobFinished
};
enum class AgentErrorCode {
    invalidArgument,
    notAbsolutePath,
    sourceMissing,
    unreadableSource,
    unsupportedFormat,
    outRequiredForFolder,
    outputExists,
    recipeNotFound,
    recipeInvalid,
    onboardingIncomplete,
    appNotFound,
    versionMismatch,
    appQuit,
    timeout,
    cancelled,
    requestExpired,
    exportFailed,
    internalError,
};

// Each wire enumeration specialises this with its cases in order and their wire values.
template <class E> struct WireTable;

#define PELORIN_AGENT_WIRE_TABLE(E, N, ...)                                                                            \
    template <> struct WireTable<E> {                                                                                  \
        static constexpr std::string_view typeName = #E;                                                               \
        static constexpr std::array<std::pair<E, std::string_view>, N> entries{{__VA_ARGS__}};                         \
    };

PELORIN_AGENT_WIRE_TABLE(AgentCommand, 6, {AgentCommand::enlarge, "enlarge"}, {AgentCommand::recipeRun, "recipe_run"},
                         {AgentCommand::recipeList, "recipe_list"}, {AgentCommand::status, "status"},
                         {AgentCommand::cancel, "cancel"}, {AgentCommand::doctor, "doctor"})
// The export settings' names are the engine's (ExportWireNames), in this protocol's order.
namespace exportNames = engine::ExportWireNames;
PELORIN_AGENT_WIRE_TABLE(AgentSizeMode, 8, {AgentSizeMode::x2, exportNames::size::x2.agent},
                         {AgentSizeMode::x4, exportNames::size::x4.agent},
                         {AgentSizeMode::x8, exportNames::size::x8.agent},
                         {AgentSizeMode::percent, exportNames::size::percent.agent},
                         {AgentSizeMode::longEdge, exportNames::size::longEdge.agent},
                         {AgentSizeMode::width, exportNames::size::width.agent},
                         {AgentSizeMode::height, exportNames::size::height.agent},
                         {AgentSizeMode::box, exportNames::size::boundingBox.agent})
PELORIN_AGENT_WIRE_TABLE(AgentMethod, 3, {AgentMethod::exact, exportNames::method::exact.agent},
                         {AgentMethod::clarity, exportNames::method::clarity.agent},
                         {AgentMethod::enhance, exportNames::method::estimate.agent})
PELORIN_AGENT_WIRE_TABLE(AgentFormat, 7, {AgentFormat::same, exportNames::format::sameAsSource},
                         {AgentFormat::png, exportNames::format::png}, {AgentFormat::jpeg, exportNames::format::jpeg},
                         {AgentFormat::tiff, exportNames::format::tiff}, {AgentFormat::webp, exportNames::format::webp},
                         {AgentFormat::avif, exportNames::format::avif}, {AgentFormat::heic, exportNames::format::heic})
PELORIN_AGENT_WIRE_TABLE(AgentIfExists, 3, {AgentIfExists::number, "number"}, {AgentIfExists::skip, "skip"},
                         {AgentIfExists::overwrite, "overwrite"})
PELORIN_AGENT_WIRE_TABLE(AgentSourceKind, 2, {AgentSourceKind::file, "file"}, {AgentSourceKind::folder, "folder"})
PELORIN_AGENT_WIRE_TABLE(AgentProgressEventName, 7, {AgentProgressEventName::jobStarted, "job_started"},
                         {AgentProgressEventName::itemStarted, "item_started"},
                         {AgentProgressEventName::itemProgress, "item_progress"},
                         {AgentProgressEventName::itemCompleted, "item_completed"},
                         {AgentProgressEventName::itemFailed, "item_failed"},
                         {AgentProgressEventName::itemSkipped, "item_skipped"},
                         {AgentProgressEventName::jobFinished, "job_finished"})
PELORIN_AGENT_WIRE_TABLE(
    AgentErrorCode, 18, {AgentErrorCode::invalidArgument, "invalid_argument"},
    {AgentErrorCode::notAbsolutePath, "not_absolute_path"}, {AgentErrorCode::sourceMissing, "source_missing"},
    {AgentErrorCode::unreadableSource, "unreadable_source"}, {AgentErrorCode::unsupportedFormat, "unsupported_format"},
    {AgentErrorCode::outRequiredForFolder, "out_required_for_folder"}, {AgentErrorCode::outputExists, "output_exists"},
    {AgentErrorCode::recipeNotFound, "recipe_not_found"}, {AgentErrorCode::recipeInvalid, "recipe_invalid"},
    {AgentErrorCode::onboardingIncomplete, "onboarding_incomplete"}, {AgentErrorCode::appNotFound, "app_not_found"},
    {AgentErrorCode::versionMismatch, "version_mismatch"}, {AgentErrorCode::appQuit, "app_quit"},
    {AgentErrorCode::timeout, "timeout"}, {AgentErrorCode::cancelled, "cancelled"},
    {AgentErrorCode::requestExpired, "request_expired"}, {AgentErrorCode::exportFailed, "export_failed"},
    {AgentErrorCode::internalError, "internal"})

// The wire value of a case.
template <class E> constexpr std::string_view wireValue(E value) {
    for (const auto& [c, text] : WireTable<E>::entries)
        if (c == value) return text;
    return {};
}

// The case of a wire value: exact, case-sensitive, no trimming; nothing for any other text.
template <class E> constexpr std::optional<E> fromWire(std::string_view text) {
    for (const auto& [c, wire] : WireTable<E>::entries)
        if (wire == text) return c;
    return std::nullopt;
}

// Every case, in the table's order.
template <class E> constexpr std::array<E, WireTable<E>::entries.size()> allCases() {
    std::array<E, WireTable<E>::entries.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = WireTable<E>::entries[i].first;
    return out;
}

// True for the commands answered without a job.
constexpr bool isInformationCommand(AgentCommand command) {
    return command == AgentCommand::recipeList || command == AgentCommand::status || command == AgentCommand::doctor;
}

// ---- Exit statuses of protocol clients ---------------------------------------------------------

enum class AgentExitCode : std::int32_t {
    ok = 0,
    usage = 1,
    partial = 2,
    failed = 3,
    appUnavailable = 5,
    timeout = 6,
    interrupted = 130,
};

// The case with that value; nothing for any other integer.
std::optional<AgentExitCode> agentExitCodeFromValue(std::int64_t value);
// The code-to-status table, built once.
const std::map<AgentErrorCode, AgentExitCode>& agentErrorExitCodes();
// The status of a code; `failed` for a code the table lacks.
AgentExitCode exitCode(AgentErrorCode code);

// ---- Protocol constants, timestamps, writer and reader -----------------------------------------

struct AgentProtocol {
    AgentProtocol() = delete;

    static constexpr int version = 1;
    static constexpr std::string_view requestSchema = "com.pelorin.agent.request/1";
    static constexpr std::string_view resultSchema = "com.pelorin.agent.result/1";
    static constexpr std::string_view progressSchema = "com.pelorin.agent.progress/1";
    static constexpr std::string_view notificationName = "com.pelorin.agent.job";
    static constexpr double heartbeatInterval = 2.0;
    static constexpr double staleAfter = 30.0;
    static constexpr double requestLifetime = 86400.0;

    // Deepest nesting of arrays and objects the reader accepts; protocol documents need four.
    static constexpr int maxNestingDepth = 32;

    // "2025-03-01T09:30:00Z": UTC, whole seconds (a fraction is dropped toward the past).
    static std::string timestampString(TimePoint time);
    // RFC 3339 date-time with or without a fraction of a second; "Z" (or a numeric offset).
    static std::optional<TimePoint> parseTimestamp(std::string_view text);

    class Encoder;
    class Decoder;
    static Encoder makeEncoder();
    static Decoder makeDecoder();
};

// Compact JSON, keys in ascending byte order, "/" never escaped, UTF-8 kept as is.
// Records provide `Json toJson() const`; writing throws AgentError(invalidValue) for a value
// without a JSON form (a non-finite number).
class AgentProtocol::Encoder {
public:
    std::string encode(const Json& value) const;
    template <class T> std::string encode(const T& record) const { return encode(record.toJson()); }
};

// Parses bytes (rejecting non-finite numbers and nesting deeper than maxNestingDepth) and reads
// a record with its `static T fromJson(const Json&, const std::string& path)`.
// Throws AgentError (keyNotFound, valueNotFound, typeMismatch, dataCorrupted).
class AgentProtocol::Decoder {
public:
    Json parse(std::string_view bytes) const;
    template <class T> T decode(std::string_view bytes) const { return T::fromJson(parse(bytes), std::string{}); }
};

} // namespace pelorin::agent
