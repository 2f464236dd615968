#include "agent/AgentRequest.h"
#include "agent/AgentJson.h"

#include <cmath>
#include <limits>

namespace pelorin::agent {

Json AgentSource::toJson() const {
    Json j = Json::object();
    j["path"] = path;
    j["kind"] = wire::wire(kind);
    return j;
}

AgentSource AgentSource::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentSource s;
    s.path = r.required<std::string>("path");
    s.kind = r.required<AgentSourceKind>("kind");
    return s;
}

Json AgentSize::toJson() const {
    Json j = Json::object();
    j["mode"] = wire::wire(mode);
    if (value) {
        const double rounded = std::round(*value); // halves away from zero
        // A pixel count below 1 stays as asked: rounded to 1 it would pass for a size and fail
        // each photo instead of being refused as the bad request it is.
        if (mode == AgentSizeMode::percent || (*value < 1 && rounded >= 1)) {
            j["value"] = wire::number(*value, "size.value");
        } else {
            // 2^63 is the first double past the signed 64-bit range.
            if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
                throw AgentError(AgentErrorKind::invalidValue, "Unable to encode the size value as a 64-bit integer.",
                                 "size.value");
            j["value"] = static_cast<std::int64_t>(rounded);
        }
    }
    if (width) j["width"] = *width;
    if (height) j["height"] = *height;
    return j;
}

namespace {

// A box side is a whole number. One written as a float (1e300) or past the signed 64-bit range
// (2^64) is held at the nearest end of that range, so resolution refuses it with the sentence that
// names the field, as it does 2^62, instead of the whole document failing to read.
std::optional<std::int64_t> boxSide(const Json& object, const char* key, const std::string& path) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max(), least = std::numeric_limits<std::int64_t>::min();
    auto it = object.is_object() ? object.find(key) : object.end();
    if (it != object.end() && it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::floor(d)) {
            if (d >= 9223372036854775808.0) return most;
            if (d < -9223372036854775808.0) return least;
            return static_cast<std::int64_t>(d);
        }
    }
    if (it != object.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(most))
        return most;
    return wire::ObjectReader(object, path).optional<std::int64_t>(key);
}

} // namespace

AgentSize AgentSize::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentSize s;
    s.mode = r.required<AgentSizeMode>("mode");
    s.value = r.optional<double>("value");
    s.width = boxSide(json, "width", path);
    s.height = boxSide(json, "height", path);
    return s;
}

Json AgentRequest::toJson() const {
    Json j = Json::object();
    j["schema"] = schema;
    j["protocol"] = protocolVersion;
    j["job"] = job;
    j["command"] = wire::wire(command);
    j["created_at"] = wire::timestamp(createdAt);
    if (targetJob) j["target_job"] = *targetJob;
    if (sources) j["sources"] = wire::array(*sources);
    if (recipe) j["recipe"] = *recipe;
    if (size) j["size"] = size->toJson();
    if (method) j["method"] = wire::wire(*method);
    if (strength) j["strength"] = wire::number(*strength, "strength");
    if (format) j["format"] = wire::wire(*format);
    if (quality) j["quality"] = *quality;
    if (out) j["out"] = *out;
    if (name) j["name"] = *name;
    if (recursive) j["recursive"] = *recursive;
    if (ifExists) j["if_exists"] = wire::wire(*ifExists);
    if (useAppSettings) j["use_app_settings"] = *useAppSettings;
    if (dryRun) j["dry_run"] = *dryRun;
    if (notify) j["notify"] = *notify;
    return j;
}

AgentRequest AgentRequest::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentRequest q;
    q.schema = r.required<std::string>("schema");
    q.protocolVersion = r.required<std::int64_t>("protocol");
    q.job = r.required<std::string>("job");
    q.command = r.required<AgentCommand>("command");
    q.createdAt = r.required<TimePoint>("created_at");
    q.targetJob = r.optional<std::string>("target_job");
    q.sources = r.optional<std::vector<AgentSource>>("sources");
    q.recipe = r.optional<std::string>("recipe");
    q.size = r.optional<AgentSize>("size");
    q.method = r.optional<AgentMethod>("method");
    q.strength = r.optional<double>("strength");
    q.format = r.optional<AgentFormat>("format");
    q.quality = r.optional<std::int64_t>("quality");
    q.out = r.optional<std::string>("out");
    q.name = r.optional<std::string>("name");
    q.recursive = r.optional<bool>("recursive");
    q.ifExists = r.optional<AgentIfExists>("if_exists");
    q.useAppSettings = r.optional<bool>("use_app_settings");
    q.dryRun = r.optional<bool>("dry_run");
    q.notify = r.optional<bool>("notify");
    return q;
}

} // namespace pelorin::agent
