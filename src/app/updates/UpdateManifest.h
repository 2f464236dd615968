// The version manifest on the maker's server: its record, its parser and the trusted-link rule.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::app {

// Thread-safety: a plain value; parse and trustedURL are pure.
struct UpdateManifest {
    std::string version;                 // the offered version, trimmed of horizontal white space
    std::optional<std::string> build;    // carried, never interpreted
    std::optional<std::string> released; // carried, never interpreted
    std::string download;                // a trusted https link
    std::string notes;                   // a trusted https link

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;

    static constexpr std::size_t maxBodyBytes = 65536;
    // Deeper nesting than a manifest could need is refused before parsing.
    static constexpr int maxDepth = 32;

    // One JSON object of at most 65536 bytes with a parseable "version" and trusted "download"
    // and "notes" links; anything else (not JSON, not an object, a missing or bad key, too big
    // or too deep) is nothing, and nothing of it is used.
    static std::optional<UpdateManifest> parse(std::string_view body);

    // A link is trusted when it is a string that forms a URL whose scheme is exactly "https" and
    // whose host, lower-cased, is the maker's domain or one of its subdomains. Port, path, query
    // and user information are not examined. Returns the link as given.
    static std::optional<std::string> trustedURL(const nlohmann::json* value);
    static std::optional<std::string> trustedURL(std::string_view link);
};

} // namespace pelorin::app
