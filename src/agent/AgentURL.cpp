/*
 * Splits URL text into components and, on top of that, reads or writes the two agent routes.
 * Parsing runs from components() through queryItems() to parse(), which checks scheme, path, job
 * item and host and yields a Route; url() goes the other way from a Route to text. Both directions
 * share the same scheme and job id checks, and no state is kept between calls.
 */
#include "agent/AgentURL.h"
#include "agent/AgentPaths.h"
#include "platform/Url.h"

namespace pelorin::agent {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The unsigned cast matters where char is signed: byte 0xC3 would be negative there and slip under
// the upper bound, but as 195 it is refused. Brackets pass, because a bracketed host needs them.
bool allowedInURL(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return false;
    default: return true;
    }
}

using platform::url::percentDecoded;

} // namespace

bool AgentURL::isValidScheme(std::string_view text) {
    if (text.empty() || !isAsciiLetter(text.front())) return false;
    for (char c : text)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

std::optional<AgentURL::Components> AgentURL::components(std::string_view url) {
    for (char c : url)
        if (c != '%' && !allowedInURL(c)) return std::nullopt;
    Components out;
    std::string_view rest = url;
    // scheme: the text before the first ":" when no "/", "?" or "#" comes first.
    auto colon = rest.find(':');
    auto delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && (delimiter == std::string_view::npos || colon < delimiter)) {
        std::string_view scheme = rest.substr(0, colon);
        if (!isValidScheme(scheme)) return std::nullopt;
        out.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes before the query, since a "?" after "#" belongs to the fragment: "?a#b?c"
    // has query "a" and fragment "b?c".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        out.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // User info and port are dropped from the host, so "u@agent:80" yields "agent"; a port
        // that is not all digits makes the whole URL unreadable.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // Brackets are looked at before the port, because the colons inside them are part of the
        // address.
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = host.substr(0, close + 1);
        } else if (auto portColon = host.find(':'); portColon != std::string_view::npos) {
            std::string_view port = host.substr(portColon + 1);
            for (char c : port)
                if (!isAsciiDigit(c)) return std::nullopt;
            host = host.substr(0, portColon);
        }
        out.host = std::string(host);
    }
    out.path = std::string(rest);
    return out;
}

// Splits first and decodes afterwards, so an encoded "&" or "=" inside a value does not split it.
// "a=1&&job" gives three items: "a" with "1", an empty name without a value, and "job" without a
// value. A name that cannot be decoded is kept as written.
std::vector<AgentURL::QueryItem> AgentURL::Components::queryItems() const {
    std::vector<QueryItem> items;
    if (!query) return items;
    std::string_view rest = *query;
    while (true) {
        auto amp = rest.find('&');
        std::string_view text = rest.substr(0, amp);
        QueryItem item;
        auto eq = text.find('=');
        item.name = percentDecoded(text.substr(0, eq)).value_or(std::string(text.substr(0, eq)));
        if (eq != std::string_view::npos) item.value = percentDecoded(text.substr(eq + 1));
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

// The job id is appended without escaping, so the validity check must stay ahead of it.
std::optional<std::string> AgentURL::url(std::string_view scheme, const Route& route) {
    if (!isValidScheme(scheme) || !AgentPaths::isValidJobID(route.jobID)) return std::nullopt;
    std::string out(scheme);
    out += "://";
    out += route.kind == Route::Kind::run ? runHost : cancelHost;
    out += "?";
    out += jobQueryName;
    out += "=";
    out += route.jobID;
    return out;
}

std::optional<std::string> AgentURL::runURL(std::string_view scheme, std::string_view jobID) {
    return url(scheme, Route::run(std::string(jobID)));
}

std::optional<std::string> AgentURL::cancelURL(std::string_view scheme, std::string_view jobID) {
    return url(scheme, Route::cancel(std::string(jobID)));
}

// The length is checked before the text is scanned: 2048 characters pass, 2049 do not. Without an
// expected scheme, a valid scheme of whatever name is accepted.
std::optional<AgentURL::Route> AgentURL::parse(std::string_view url, std::optional<std::string_view> expectedScheme) {
    if (url.size() > maxLength) return std::nullopt;
    auto parts = components(url);
    if (!parts || !parts->scheme || !isValidScheme(*parts->scheme)) return std::nullopt;
    if (expectedScheme && lowered(*parts->scheme) != lowered(*expectedScheme)) return std::nullopt;
    if (!parts->path.empty() && parts->path != "/") return std::nullopt;

    // Repeats are counted, not overwritten silently: "job=a&job=a" counts 2 and gives no route,
    // even though the values agree. Items with other names are ignored. Names are compared after
    // decoding, so "%6Aob" counts as "job".
    std::optional<std::string> jobValue;
    int jobItems = 0;
    for (auto& item : parts->queryItems()) {
        if (item.name != jobQueryName) continue;
        ++jobItems;
        jobValue = std::move(item.value);
    }
    if (jobItems != 1 || !jobValue || !AgentPaths::isValidJobID(*jobValue)) return std::nullopt;

    if (!parts->host) return std::nullopt;
    // The host is compared as written apart from case: "AGENT" matches, "%61gent" does not.
    std::string host = lowered(*parts->host);
    if (host == runHost) return Route::run(std::move(*jobValue));
    if (host == cancelHost) return Route::cancel(std::move(*jobValue));
    return std::nullopt;
}

} // namespace pelorin::agent
