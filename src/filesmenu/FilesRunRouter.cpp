#include "filesmenu/FilesRunRouter.h"

#include "platform/Url.h"

#include <charconv>
#include <limits>

namespace pelorin::filesmenu {

namespace {

using Error = FilesRunRouter::ParseError;

struct QueryItem {
    std::string name;
    std::optional<std::string> value; // the decoded bytes; nothing when written without "="
    bool utf8 = false;                // the value is UTF-8 text

    // The value as text: nothing when it has none or is not UTF-8 (scale and id are text).
    std::optional<std::string> text() const { return utf8 ? value : std::nullopt; }
};

struct Components {
    std::optional<std::string> host;
    std::vector<QueryItem> items;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Characters a URL may carry literally (RFC 3986 unreserved, sub-delims, ":", "@", "/", "?",
// "#", "[", "]" and "%" for escapes). Anything else means the text is not a URL.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '%': return true;
    default: return false;
    }
}

// Escapes are checked when the URL is read, so decoding fails only on bytes that are not UTF-8
// (percentDecoded) and never for bytes (percentDecodedBytes).
using platform::url::percentDecoded;
using platform::url::percentDecodedBytes;

// Scheme, host and query items, as a URL-components reader breaks them out; nothing when the
// text is not a URL.
std::optional<Components> components(std::string_view url) {
    if (url.size() > FilesRunRouter::maxURLBytes) return std::nullopt;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (!isURLCharacter(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) return std::nullopt;
    }
    Components out;
    std::string_view rest = url;
    // Fragment first: everything after "#" belongs to it.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::optional<std::string_view> query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    // A scheme is letters first, then letters, digits, "+", "-" or ".", up to the first ":".
    if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && isAlpha(rest[0])) {
        bool scheme = true;
        for (std::size_t i = 1; i < colon; ++i) {
            const char c = rest[i];
            if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) {
                scheme = false;
                break;
            }
        }
        if (scheme) rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        authority = authority.substr(0, authority.find('/'));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view host = authority;
        if (!host.empty() && host.front() == '[') {
            const auto close = host.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view after = host.substr(close + 1);
            if (!after.empty() && after.front() != ':') return std::nullopt;
            host = host.substr(0, close + 1);
            authority = after;
        } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
            authority = host.substr(colon);
            host = host.substr(0, colon);
        } else {
            authority = {};
        }
        if (!authority.empty()) { // ":port"
            for (char c : authority.substr(1))
                if (!isDigit(c)) return std::nullopt;
        }
        auto decoded = percentDecoded(host);
        if (!decoded) return std::nullopt;
        out.host = std::move(*decoded);
    }
    if (query && !query->empty()) {
        std::size_t start = 0;
        for (;;) {
            const auto amp = query->find('&', start);
            const std::string_view item = query->substr(start, amp == std::string_view::npos ? std::string_view::npos
                                                                                             : amp - start);
            QueryItem qi;
            const auto eq = item.find('=');
            auto name = percentDecoded(item.substr(0, eq));
            qi.name = name ? std::move(*name) : std::string();
            if (eq != std::string_view::npos) {
                qi.value = percentDecodedBytes(item.substr(eq + 1));
                qi.utf8 = qi.value && platform::url::validUtf8(*qi.value);
            }
            out.items.push_back(std::move(qi));
            if (amp == std::string_view::npos) break;
            start = amp + 1;
        }
    }
    return out;
}

const QueryItem* firstNamed(const std::vector<QueryItem>& items, std::string_view name) {
    for (const auto& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

// An optional "+" or "-" and one or more ASCII digits, fitting a signed 64-bit integer.
std::optional<long long> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    long long value = 0;
    const auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

const char* caseName(Error::Case c) {
    switch (c) {
    case Error::Case::unknownHost: return "unknownHost";
    case Error::Case::invalidScale: return "invalidScale";
    case Error::Case::invalidPaths: return "invalidPaths";
    case Error::Case::missingID: return "missingID";
    }
    return "unknownHost";
}

} // namespace

FilesRunRouter::ParseError::ParseError(Case c) : std::runtime_error(caseName(c)), case_(c) {}

FilesRunRouter::ParsedURL FilesRunRouter::parse(std::string_view url) {
    const auto parts = components(url);
    if (!parts) throw Error(Error::Case::unknownHost);

    std::vector<std::string> paths;
    bool tooMany = false;
    for (const auto& item : parts->items) {
        // A path keeps its bytes: Linux file names need not be UTF-8.
        if (item.name != "path" || !item.value) continue;
        const std::string& p = *item.value;
        // A path that cannot name a file (too long, or carrying a NUL) is unusable like a relative one.
        if (p.empty() || p.front() != '/' || p.size() > maxPathBytes || p.find('\0') != std::string::npos) continue;
        if (paths.size() == maxPaths) {
            tooMany = true;
            break;
        }
        paths.push_back(p);
    }

    if (!parts->host) throw Error(Error::Case::unknownHost);
    const std::string& host = *parts->host;
    if (host == "enlarge" || host == "upscale") {
        const QueryItem* scaleItem = firstNamed(parts->items, "scale");
        const std::string text = scaleItem ? scaleItem->text().value_or(std::string()) : std::string();
        const auto scale = decimalInteger(text);
        if (!scale || (*scale != 2 && *scale != 4 && *scale != 8)) throw Error(Error::Case::invalidScale);
        if (paths.empty() || tooMany) throw Error(Error::Case::invalidPaths);
        return {ParsedURL::Kind::enlarge(static_cast<int>(*scale)), std::move(paths)};
    }
    if (host == "recipe") {
        const QueryItem* idItem = firstNamed(parts->items, "id");
        const auto id = idItem ? idItem->text() : std::nullopt;
        if (!id || id->empty()) throw Error(Error::Case::missingID);
        if (paths.empty() || tooMany) throw Error(Error::Case::invalidPaths);
        return {ParsedURL::Kind::recipe(*id), std::move(paths)};
    }
    if (host == "recipes") {
        const QueryItem* idItem = firstNamed(parts->items, "id");
        return {ParsedURL::Kind::recipes(idItem ? idItem->text() : std::nullopt), {}};
    }
    throw Error(Error::Case::unknownHost);
}

} // namespace pelorin::filesmenu
