/*
 * Turns a downloaded JSON body into a manifest, or into nothing if any required part is
 * unacceptable. Cheap limits on size and depth come before parsing, then the version, then both
 * links. The link rule works on its own as well, for text that did not come from JSON.
 */
#include "app/updates/UpdateManifest.h"

#include "app/AppVersion.h"
#include "platform/Json.h"
#include "platform/Product.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace pelorin::app {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Strings from curl_url_get belong to the caller and must be released with curl_free.
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// A missing key and a value of another type look the same. A numeric "build" is therefore just
// dropped, while a numeric "version" makes parse refuse the manifest.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string lowercaseASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::optional<std::string> UpdateManifest::trustedURL(std::string_view link) {
    // The scheme exactly as written: "HTTPS://…" is not "https".
    const auto colon = link.find(':');
    if (colon == std::string_view::npos || link.substr(0, colon) != "https") return std::nullopt;
    // Control characters and spaces never form a URL here.
    for (unsigned char c : link)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // libcurl needs a terminated string, which a string_view does not promise. Embedded zero bytes
    // were refused above, so it sees the whole link.
    const std::string text(link);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* rawHost = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK || !rawHost) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> host(rawHost);

    const std::string lowered = lowercaseASCII(host.get());
    const std::string domain(platform::product::makerDomain);
    // The dot is part of the comparison. For a domain example.org, a.example.org matches from
    // position 1, while badexample.org yields "dexample.org" and fails.
    const bool trusted = lowered == domain ||
                         (lowered.size() > domain.size() + 1 &&
                          lowered.compare(lowered.size() - domain.size() - 1, std::string::npos, "." + domain) == 0);
    if (!trusted) return std::nullopt;
    return text;
}

// A null pointer stands for a missing key.
std::optional<std::string> UpdateManifest::trustedURL(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return trustedURL(value->get_ref<const std::string&>());
}

std::optional<UpdateManifest> UpdateManifest::parse(std::string_view body) {
    if (body.size() > maxBodyBytes || !platform::json::nestingWithin(body, maxDepth)) return std::nullopt;
    // With exceptions off, malformed input gives a discarded value, tested next.
    const nlohmann::json root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;

    const auto version = optionalString(root, "version");
    if (!version || !AppVersion::parse(*version)) return std::nullopt;

    // The pointers refer into root and are valid only while it lives.
    const auto find = [&](const char* key) -> const nlohmann::json* {
        auto it = root.find(key);
        return it == root.end() ? nullptr : &*it;
    };
    auto download = trustedURL(find("download"));
    auto notes = trustedURL(find("notes"));
    if (!download || !notes) return std::nullopt;

    // The links keep their original spelling; lower-casing served only the host comparison.
    return UpdateManifest{
        .version = trimHorizontalWhitespace(*version),
        .build = optionalString(root, "build"),
        .released = optionalString(root, "released"),
        .download = std::move(*download),
        .notes = std::move(*notes),
    };
}

} // namespace pelorin::app
