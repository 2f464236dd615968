// Building and parsing the run and cancel URLs (pelorin://agent?job=<id>); pure, any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::agent {

struct AgentURL {
    AgentURL() = delete;

    static constexpr std::string_view runHost = "agent";
    static constexpr std::string_view cancelHost = "agent-cancel";
    static constexpr std::string_view jobQueryName = "job";
    // Longer texts are not taken as agent routes (a real one is under 100 characters).
    static constexpr std::size_t maxLength = 2048;

    // What a parsed URL asks for; the route keeps the job id as the URL wrote it.
    struct Route {
        enum class Kind { run, cancel };
        Kind kind = Kind::run;
        std::string jobID;

        static Route run(std::string jobID) { return {Kind::run, std::move(jobID)}; }
        static Route cancel(std::string jobID) { return {Kind::cancel, std::move(jobID)}; }
        bool operator==(const Route&) const = default;
    };

    // RFC 3986 components of a URL text, not resolved against a base. Text with characters a
    // URL cannot hold (spaces, controls, non-ASCII, `"<>\^`{|}`) has none.
    struct QueryItem {
        std::string name;                 // percent-decoded
        std::optional<std::string> value; // percent-decoded; absent without "=" or when undecodable
    };
    struct Components {
        std::optional<std::string> scheme;
        std::optional<std::string> host; // as written (no decoding); absent without an authority
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::vector<QueryItem> queryItems() const;
    };
    static std::optional<Components> components(std::string_view url);

    // RFC 3986 scheme: an ASCII letter, then letters, digits, "+", "-" or ".".
    static bool isValidScheme(std::string_view text);

    // scheme://agent?job=<id> or scheme://agent-cancel?job=<id>; nothing when the scheme or the
    // job id is not valid.
    static std::optional<std::string> url(std::string_view scheme, const Route& route);
    static std::optional<std::string> runURL(std::string_view scheme, std::string_view jobID);
    static std::optional<std::string> cancelURL(std::string_view scheme, std::string_view jobID);

    // The route a URL asks for, or nothing. With an expected scheme, the URL's scheme must equal
    // it ignoring case. Exactly one "job" item with a valid job id; path empty or "/".
    static std::optional<Route> parse(std::string_view url, std::optional<std::string_view> expectedScheme);
};

} // namespace pelorin::agent
