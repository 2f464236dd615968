/*
 * Writes and reads the result document and derives a client's exit status from it.
 * AgentResult::toJson nests the records for the application, the echoed request, the items, the
 * counts and the optional plan, recipes and error; fromJson reads them back under the same keys.
 * The echoed request is written more leniently than the request itself, so that a bad number in it
 * cannot stop the result from being reported. The exit status follows from the state, and from the
 * error only when the request was rejected.
 */
#include "agent/AgentResult.h"
#include "agent/AgentJson.h"

#include <cmath>

namespace pelorin::agent {

namespace {

// The echo is part of a final document, so writing it never fails: a size value is written as an
// integer when it is a whole number in the signed 64-bit range, else as the number that was sent
// (the resolver refused it); a number with no JSON form (only an in-memory request can hold one)
// is left out.
Json echoSize(const AgentSize& size) {
    Json j = Json::object();
    j["mode"] = wire::wire(size.mode);
    if (size.value && std::isfinite(*size.value)) {
        const double v = *size.value;
        // The upper bound is strict because 2^63 is one past the largest signed 64-bit integer,
        // while -2^63 still fits. The test must precede the cast, which is undefined outside that
        // range. A long edge of 2048.0 is written as 2048; 2.5 and 1e19 stay floating-point
        // numbers.
        const bool whole = v == std::floor(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0;
        if (size.mode != AgentSizeMode::percent && whole) j["value"] = static_cast<std::int64_t>(v);
        else j["value"] = v;
    }
    if (size.width) j["width"] = *size.width;
    if (size.height) j["height"] = *size.height;
    return j;
}

} // namespace

Json AgentResultRequest::toJson() const {
    Json j = Json::object();
    j["command"] = wire::wire(command);
    // Not size->toJson(), which rounds the value and throws when it cannot be written.
    if (size) j["size"] = echoSize(*size);
    if (method) j["method"] = wire::wire(*method);
    // Left out when not finite, where AgentRequest::toJson would throw.
    if (strength && std::isfinite(*strength)) j["strength"] = *strength;
    if (format) j["format"] = wire::wire(*format);
    if (recipe) j["recipe"] = *recipe;
    return j;
}

AgentResultRequest AgentResultRequest::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentResultRequest q;
    q.command = r.required<AgentCommand>("command");
    q.size = r.optional<AgentSize>("size");
    q.method = r.optional<AgentMethod>("method");
    q.strength = r.optional<double>("strength");
    q.format = r.optional<AgentFormat>("format");
    q.recipe = r.optional<std::string>("recipe");
    return q;
}

Json AgentAppInfo::toJson() const {
    Json j = Json::object();
    j["version"] = version;
    j["build"] = build;
    j["bundle_id"] = appId;
    return j;
}

AgentAppInfo AgentAppInfo::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentAppInfo a;
    a.version = r.required<std::string>("version");
    a.build = r.required<std::string>("build");
    a.appId = r.required<std::string>("bundle_id");
    return a;
}

Json AgentResult::toJson() const {
    Json j = Json::object();
    j["schema"] = schema;
    j["job"] = job;
    j["state"] = wire::wire(state);
    j["app"] = app.toJson();
    j["started_at"] = wire::timestamp(startedAt);
    // Unlike the optional members below, this key is written even without a value, as null, so a
    // reader finds it in an unfinished result too.
    j["finished_at"] = finishedAt ? wire::timestamp(*finishedAt) : Json(nullptr);
    j["updated_at"] = wire::timestamp(updatedAt);
    j["request"] = request.toJson();
    if (dryRun) j["dry_run"] = *dryRun;
    j["items"] = wire::array(items);
    j["counts"] = counts.toJson();
    if (error) j["error"] = error->toJson();
    if (plan) j["plan"] = plan->toJson();
    if (recipes) j["recipes"] = wire::array(*recipes);
    return j;
}

AgentResult AgentResult::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentResult out;
    out.schema = r.required<std::string>("schema");
    out.job = r.required<std::string>("job");
    out.state = r.required<AgentResultState>("state");
    out.app = r.required<AgentAppInfo>("app");
    out.startedAt = r.required<TimePoint>("started_at");
    out.finishedAt = r.optional<TimePoint>("finished_at");
    out.updatedAt = r.required<TimePoint>("updated_at");
    out.request = r.required<AgentResultRequest>("request");
    out.dryRun = r.optional<bool>("dry_run");
    out.items = r.required<std::vector<AgentItem>>("items");
    out.counts = r.required<AgentCounts>("counts");
    out.error = r.optional<AgentErrorInfo>("error");
    out.plan = r.optional<AgentPlan>("plan");
    out.recipes = r.optional<std::vector<AgentRecipeInfo>>("recipes");
    return out;
}

// Running and rejected have no row on purpose: exitCode handles both before it looks here.
const std::map<AgentResultState, AgentExitCode>& agentExitCodesForState() {
    static const std::map<AgentResultState, AgentExitCode> table{
        {AgentResultState::completed, AgentExitCode::ok},
        {AgentResultState::partial, AgentExitCode::partial},
        {AgentResultState::failed, AgentExitCode::failed},
        {AgentResultState::cancelled, AgentExitCode::interrupted},
    };
    return table;
}

// Gives no status while the job is running. A rejected request takes the status of its error code,
// so version_mismatch gives 5, and usage when it has no error. For the states in the table the
// error is ignored: a failed result gives 3 even if its error is a timeout.
std::optional<AgentExitCode> exitCode(const AgentResult& result) {
    if (result.state == AgentResultState::running) return std::nullopt;
    if (result.state == AgentResultState::rejected)
        return result.error ? exitCode(result.error->code) : AgentExitCode::usage;
    const auto& table = agentExitCodesForState();
    auto it = table.find(result.state);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

} // namespace pelorin::agent
