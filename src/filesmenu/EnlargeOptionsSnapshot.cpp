/*
 * Writes a snapshot as compact JSON and reads it back. Decoding is all or nothing: the required
 * keys are checked first, then the numbers are converted, and one bad value refuses the whole
 * text, so a caller never gets a half-filled snapshot. Keys it does not know are ignored. Both
 * directions report failure as an empty optional.
 */
#include "filesmenu/EnlargeOptionsSnapshot.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace pelorin::filesmenu {

namespace {

using Json = nlohmann::json;

// Reads a whole number that fits Int, however JSON spells it: for int, 85 and 85.0 both give 85,
// while 85.5, 3000000000 and the string "85" give nothing. The unsigned case comes first because
// is_number_integer() is also true for unsigned values, and reading a huge one as long long would
// change it.
template <class Int> std::optional<Int> integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) return std::nullopt;
        return static_cast<Int>(n);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
            d <= static_cast<double>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(d);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> EnlargeOptionsSnapshot::encode() const {
    // JSON has no NaN or infinity; the library would write null, which decode() refuses as not a
    // number.
    if (!std::isfinite(estimateStrength) || !std::isfinite(webpQuality)) return std::nullopt;
    // The ordered type keeps the keys in the order assigned here; the plain one would sort them by
    // name.
    nlohmann::ordered_json j;
    j["method"] = method;
    j["format"] = format;
    j["estimateStrength"] = estimateStrength;
    j["jpegQuality"] = jpegQuality;
    j["jpegFloor"] = jpegFloor;
    if (jpegSubsampling) j["jpegSubsampling"] = *jpegSubsampling;
    if (jpegMaxBytes) j["jpegMaxBytes"] = *jpegMaxBytes;
    j["webpLossless"] = webpLossless;
    j["webpQuality"] = webpQuality;
    j["webpEffort"] = webpEffort;
    if (formatFollowsSource) j["formatFollowsSource"] = *formatFollowsSource;
    try {
        return j.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

std::optional<EnlargeOptionsSnapshot> EnlargeOptionsSnapshot::decode(std::string_view bytes) {
    // The last argument turns parse exceptions off, so malformed or empty input comes back as a
    // discarded value. Valid JSON that is not an object, such as [1], is refused by the second
    // test.
    const Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // The pointers lead into j and hold only while j lives unchanged; null means the key is
    // absent.
    auto get = [&](const char* key) -> const Json* {
        const auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    EnlargeOptionsSnapshot s;
    const Json* method = get("method");
    const Json* format = get("format");
    const Json* strength = get("estimateStrength");
    const Json* quality = get("jpegQuality");
    const Json* floor = get("jpegFloor");
    const Json* lossless = get("webpLossless");
    const Json* webpQuality = get("webpQuality");
    const Json* effort = get("webpEffort");
    // The three integer keys are tested only for presence here, since integer() checks their type
    // and range below.
    if (!method || !method->is_string() || !format || !format->is_string() || !strength || !strength->is_number() ||
        !quality || !floor || !lossless || !lossless->is_boolean() || !webpQuality || !webpQuality->is_number() ||
        !effort)
        return std::nullopt;
    const auto q = integer<int>(*quality);
    const auto f = integer<int>(*floor);
    const auto e = integer<std::int32_t>(*effort);
    if (!q || !f || !e) return std::nullopt;
    s.method = method->get<std::string>();
    s.format = format->get<std::string>();
    s.estimateStrength = strength->get<double>();
    s.jpegQuality = *q;
    s.jpegFloor = *f;
    s.webpLossless = lossless->get<bool>();
    // JSON holds the number as a double, which carries a float exactly: 0.1f is written as
    // 0.10000000149011612 and narrows back to the same float, so a round trip compares equal.
    s.webpQuality = webpQuality->get<float>();
    s.webpEffort = *e;
    // Optional keys: absent or null means no value; any other type fails, as a decoder would.
    if (const Json* sub = get("jpegSubsampling"); sub && !sub->is_null()) {
        if (!sub->is_string()) return std::nullopt;
        s.jpegSubsampling = sub->get<std::string>();
    }
    if (const Json* maxBytes = get("jpegMaxBytes"); maxBytes && !maxBytes->is_null()) {
        // A cap of 1.5 fails the whole decode instead of yielding a snapshot without a cap.
        const auto m = integer<long long>(*maxBytes);
        if (!m) return std::nullopt;
        s.jpegMaxBytes = *m;
    }
    // A missing key stays distinct from false in the snapshot and in comparisons; applied() is
    // where it turns into false.
    if (const Json* follows = get("formatFollowsSource"); follows && !follows->is_null()) {
        if (!follows->is_boolean()) return std::nullopt;
        s.formatFollowsSource = follows->get<bool>();
    }
    return s;
}

} // namespace pelorin::filesmenu
