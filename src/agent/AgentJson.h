// Typed reading and writing of protocol members, shared by every agent record.
#pragma once
#include "agent/AgentProtocol.h"
#include "platform/Json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace pelorin::agent::wire {

std::string typeNameOf(const Json& value);
std::string join(const std::string& path, std::string_view key);
std::string join(const std::string& path, std::size_t index);

// Never returns, so the code after each type check in read can rely on the value having the
// checked type.
[[noreturn]] void throwTypeMismatch(const std::string& expected, const Json& found, const std::string& path);

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

template <class E, class = void> struct IsWireEnum : std::false_type {};
// Chosen when WireTable<E>::entries is well formed, which is how read recognises an enum with a
// wire table. The table must be declared before the first use of this trait for E, because the
// answer is fixed at that point.
template <class E> struct IsWireEnum<E, std::void_t<decltype(WireTable<E>::entries)>> : std::true_type {};

// Reads one non-null value of type T at `path`.
template <class T> T read(const Json& value, const std::string& path) {
    // The branch is picked at compile time and the others are discarded, so a type needs a static
    // fromJson only when it reaches the last one.
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throwTypeMismatch("String", value, path);
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throwTypeMismatch("Bool", value, path);
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // Unsigned values are checked on their own because a cast could turn a large one negative:
        // 9223372036854775807 passes, while 9223372036854775808 throws dataCorrupted.
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw AgentError(AgentErrorKind::dataCorrupted,
                                 "Number " + std::to_string(u) + " does not fit in Int64.", path);
            return static_cast<std::int64_t>(u);
        }
        if (!value.is_number_integer()) throwTypeMismatch("Int", value, path);
        return value.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, double>) {
        // Any JSON number will do here, so an integer 2 reads as 2.0, whereas the Int64 branch
        // insists on an integer.
        if (!value.is_number()) throwTypeMismatch("Double", value, path);
        double d = value.get<double>();
        // NaN and the infinities pass the number test above and have to be caught separately.
        if (!std::isfinite(d)) throw AgentError(AgentErrorKind::dataCorrupted, "Number is not finite.", path);
        return d;
    } else if constexpr (std::is_same_v<T, TimePoint>) {
        if (!value.is_string()) throwTypeMismatch("String", value, path);
        auto text = value.get<std::string>();
        auto time = AgentProtocol::parseTimestamp(text);
        if (!time) throw AgentError(AgentErrorKind::dataCorrupted, "Not an ISO-8601 UTC timestamp: " + text, path);
        return *time;
    } else if constexpr (IsWireEnum<T>::value) {
        if (!value.is_string()) throwTypeMismatch("String", value, path);
        auto text = value.get<std::string>();
        // A word outside the table is an error, never a default: "done" read as an AgentItemState
        // throws.
        auto c = fromWire<T>(text);
        if (!c)
            throw AgentError(AgentErrorKind::dataCorrupted,
                             "Cannot initialize " + std::string(WireTable<T>::typeName) +
                                 " from invalid String value " + text,
                             path);
        return *c;
    } else if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        if (!value.is_array()) throwTypeMismatch("Array", value, path);
        T out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json& element = value[i];
            // read expects a non-null value, so null is caught here and reported as valueNotFound
            // at its index: ["a", null] fails at index 1.
            if (element.is_null())
                throw AgentError(AgentErrorKind::valueNotFound, "Expected a value but found null instead.",
                                 join(path, i));
            // Recursion picks the branch for the element type, so vectors of strings, records or
            // further vectors work alike. The first bad element throws and the partly filled
            // vector is dropped.
            out.push_back(read<Element>(element, join(path, i)));
        }
        return out;
    } else {
        return T::fromJson(value, path);
    }
}

// A JSON object being read member by member; unknown keys are ignored.
class ObjectReader {
public:
    // The reader keeps a reference to the object, so the JSON must outlive it; the fromJson
    // methods here use it as a local while their argument is alive.
    ObjectReader(const Json& object, std::string path);

    template <class T> T required(std::string_view key) const {
        const Json* value = find(key);
        if (!value)
            throw AgentError(AgentErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".",
                             join(path_, key));
        // A null is told apart from a missing key, so the error kind shows which of the two the
        // document had.
        if (value->is_null())
            throw AgentError(AgentErrorKind::valueNotFound,
                             "Expected a value for key \"" + std::string(key) + "\" but found null instead.",
                             join(path_, key));
        return read<T>(*value, join(path_, key));
    }

    // Missing and null both read as absent.
    template <class T> std::optional<T> optional(std::string_view key) const {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        // Only absence is forgiven: a member that is present but has the wrong type or an unknown
        // enum word still throws, just as in required.
        return read<T>(*value, join(path_, key));
    }

private:
    // A null pointer means the key is missing; a JSON null comes back as a pointer to that null
    // value, and the callers test for both.
    const Json* find(std::string_view key) const;
    const Json& object_;
    std::string path_;
};

// Writing helpers.
Json number(double value, const std::string& what);
Json timestamp(TimePoint time);
template <class E> Json wire(E value) { return Json(std::string(wireValue(value))); }
// Paths are held as their bytes and written in the documents' path form (platform::json::pathText),
// which keeps a name that is not UTF-8 whole.
inline Json path(const std::string& bytes) { return Json(platform::json::pathText(bytes)); }
inline std::string pathOf(const std::string& text) { return platform::json::pathBytes(text); }
// Lets the result of an optional read be passed straight on: absent stays absent, and a present
// text is converted like a required one.
inline std::optional<std::string> pathOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return pathOf(*text);
}

// Starts from an array, so an empty vector is written as [] and not as null, which the vector
// branch of read accepts again.
template <class T> Json array(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(v.toJson());
    return out;
}

} // namespace pelorin::agent::wire
