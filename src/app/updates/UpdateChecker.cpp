/*
 * Fetches the update manifest over HTTPS, compares its version with the running one, and keeps the
 * user's check settings. A check flows from makeRequest through a transport to interpret, which
 * turns the response into available, up to date or failed. The live transport runs fetch on a
 * thread of its own, so completions arrive there and not on the caller's thread. Deciding whether
 * a check is due and whether a result deserves an alert is separate from fetching: callers ask
 * shouldCheckAutomatically before and shouldAlertAutomatically after, and record the check
 * themselves.
 */
#include "app/updates/UpdateChecker.h"

#include "app/AppVersion.h"
#include "platform/Json.h"
#include "platform/ProcessInfo.h"
#include "platform/Product.h"
#include "platform/Settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace pelorin::app {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Checks may run on several threads at once, and libcurl's global set-up should happen once,
// before the first handle is made.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on fetch's stack and is reached by collect through a bare pointer, so it must outlast
// curl_easy_perform.
struct Body {
    std::string bytes;
    bool overflowed = false;
};

// libcurl may call this many times for one body. Returning fewer bytes than were offered makes it
// abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    // Never hold more than the limit: a longer body ends the transfer and the check fails.
    if (body->bytes.size() + n > UpdateChecker::maxBodyBytes) {
        body->overflowed = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

// Dates are stored as an object with a "$date" string, the shape recordCheck writes. Any other
// shape reads as no date, which makes the next automatic check due.
std::optional<platform::WallTime> storedDate(const platform::Settings& defaults, const char* key) {
    auto value = defaults.value(key);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("$date");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return platform::json::parseISO8601Lenient(it->get<std::string>());
}

} // namespace

// Read from the environment once, on first use; a later change to the variable has no effect in
// this process. A variable set to nothing counts as unset.
const std::string& UpdateChecker::feedURL() {
    static const std::string url = [] {
        if (const char* custom = std::getenv("PELORIN_UPDATE_FEED"); custom && *custom) return std::string(custom);
        return std::string(platform::product::updateFeedURL);
    }();
    return url;
}

const std::string& UpdateChecker::feedAuthority() {
    static const std::string file = [] {
        const char* custom = std::getenv("PELORIN_UPDATE_FEED_CA");
        return std::string(custom ? custom : "");
    }();
    return file;
}

bool UpdateChecker::automaticChecksEnabled(const platform::Settings& defaults) {
    if (!defaults.contains(autoCheckKey)) return true;
    // A stored value that reads as no Boolean counts as off, as the defaults system reads it.
    return defaults.boolValue(autoCheckKey).value_or(false);
}

void UpdateChecker::setAutomaticChecks(bool on, platform::Settings& defaults) { defaults.set(autoCheckKey, on); }

std::optional<platform::WallTime> UpdateChecker::lastCheck(const platform::Settings& defaults) {
    return storedDate(defaults, lastCheckKey);
}

bool UpdateChecker::shouldCheckAutomatically(bool launchedForWork, const platform::Settings& defaults,
                                             platform::WallTime now, double interval) {
    // Comes before the setting and the stored date, so such a launch never checks by itself,
    // however long ago the last check was.
    if (launchedForWork) return false;
    if (!automaticChecksEnabled(defaults)) return false;
    const auto last = lastCheck(defaults);
    if (!last) return true;
    // In seconds, like the interval. With an interval of 86400, a check 3600 seconds ago is not
    // due and one 90000 seconds ago is.
    const double elapsed = std::chrono::duration<double>(now - *last).count();
    // A clock set back makes the check due rather than silencing it for good.
    return elapsed < 0 || elapsed >= interval;
}

void UpdateChecker::recordCheck(platform::Settings& defaults, platform::WallTime now) {
    defaults.set(lastCheckKey, nlohmann::json{{"$date", platform::json::formatISO8601(now)}});
}

void UpdateChecker::skip(const std::string& version, platform::Settings& defaults) {
    defaults.set(skippedVersionKey, version);
}

// A version that cannot be parsed, on either side, counts as not newer, so a malformed manifest
// version never raises an alert.
bool UpdateChecker::isNewer(const UpdateManifest& manifest, const std::string& current) {
    const auto offered = AppVersion::parse(manifest.version);
    const auto running = AppVersion::parse(current);
    return offered && running && *running < *offered;
}

bool UpdateChecker::shouldAlertAutomatically(const UpdateManifest& manifest, const std::string& current,
                                             const platform::Settings& defaults) {
    // Must stay first: a true result also proves that the manifest's version parses, which the
    // dereference in the last line relies on.
    if (!isNewer(manifest, current)) return false;
    auto value = defaults.value(skippedVersionKey);
    if (!value || !value->is_string()) return true;
    const auto skipped = AppVersion::parse(value->get<std::string>());
    if (!skipped) return true;
    // Only the skipped version itself is silenced: after skipping 2.1, an offer of 2.2 alerts
    // again. Parsed versions are compared, not their text.
    return *skipped != *AppVersion::parse(manifest.version);
}

// Takes no account of a skipped version, so a check the user asks for can still report it.
UpdateChecker::Outcome UpdateChecker::outcome(const UpdateManifest& manifest, const std::string& current) {
    return isNewer(manifest, current) ? Outcome::available(manifest) : Outcome::upToDate(current);
}

UpdateRequest UpdateChecker::makeRequest(const std::string& url) {
    UpdateRequest request;
    request.url = url;
    request.method = "GET";
    request.timeout = requestTimeout;
    request.handleCookies = false;
    request.ignoreCaches = true;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(platform::product::name)}};
    return request;
}

// Blocks until the transfer ends or times out. Failures come back in the response's error field;
// the handle and header list are freed on every return path.
TransportResponse UpdateChecker::fetch(const UpdateRequest& request, const TransportOptions& options) {
    initialiseCurl();
    TransportResponse response;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        response.error = "cannot create a transfer";
        return response;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // On failure libcurl returns null and leaves the old list alone, so the old list stays
        // owned until the result is known.
        curl_slist* appended = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!appended) {
            response.error = "out of memory";
            return response;
        }
        // The returned pointer is normally the head of the same list. Resetting without releasing
        // first would free the list just extended.
        headers.release();
        headers.reset(appended);
    }
    const long timeoutMs = static_cast<long>(options.timeout.value_or(request.timeout).count());
    Body body;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Null clears any custom method, leaving the plain GET chosen by the next option.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method == "GET" ? nullptr : request.method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // HTTPS only, for the first request and every redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Covers the whole transfer, connecting and redirects included, so a server that trickles its
    // answer cannot stretch it.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Turns away a body whose announced length is too large; collect enforces the same limit when
    // no length was announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // No cookie engine is started, and libcurl keeps no cache: nothing is stored between checks.

    const CURLcode result = curl_easy_perform(h);
    long status = 0;
    // The status stays empty when no HTTP answer arrived. A 404 is no error to libcurl here and is
    // left for interpret to reject.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        response.status = static_cast<int>(status);
    if (result != CURLE_OK) {
        response.error = body.overflowed ? std::string("the response is larger than 65536 bytes")
                                         : std::string(curl_easy_strerror(result));
        return response;
    }
    response.body = std::move(body.bytes);
    return response;
}

UpdateTransport UpdateChecker::makeTransport(TransportOptions options) {
    return [options = std::move(options)](const UpdateRequest& request,
                                          std::function<void(TransportResponse)> completion) {
        // Each check has its own short-lived thread, so a slow server never holds up other work.
        std::thread([request, options, completion = std::move(completion)] {
            completion(fetch(request, options));
        }).detach();
    };
}

namespace {

// Under tests, $PELORIN_UPDATE_FEED_TIMEOUT (milliseconds) replaces the request's time-out, so that
// a test can hold its feed's answer until the moment it needs on however busy a machine.
std::optional<std::chrono::milliseconds> testTimeout() {
    if (!platform::process::runningUnderTests()) return std::nullopt;
    const char* text = std::getenv("PELORIN_UPDATE_FEED_TIMEOUT");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // The whole text must be a positive number: "1500" gives 1.5 seconds, while "1500ms" and "0"
    // are ignored and the normal time-out applies.
    if (*end != '\0' || ms <= 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

} // namespace

const UpdateTransport& UpdateChecker::liveTransport() {
    static const UpdateTransport transport = [] {
        UpdateTransport live = makeTransport({.caFile = feedAuthority(), .timeout = testTimeout()});
        if (!platform::process::runningUnderTests()) return live;
        return UpdateTransport([live](const UpdateRequest& request, std::function<void(TransportResponse)> completion) {
            // The prefixes end in a colon, so a test's feed URL has to name its port to be let
            // through.
            const bool local = request.url.rfind("https://127.0.0.1:", 0) == 0 ||
                               request.url.rfind("https://localhost:", 0) == 0;
            if (!local) {
                // Answers at once on the caller's own thread, unlike a real transfer, so callers
                // must not hold a lock that their completion needs.
                completion({std::nullopt, std::nullopt, std::string("tests reach no server beyond this machine")});
                return;
            }
            live(request, std::move(completion));
        });
    }();
    return transport;
}

// Returns without waiting when the transport does; the completion then runs on the transport's
// thread. The current version is captured by copy for that reason.
void UpdateChecker::check(const std::string& current, const std::string& url, const UpdateTransport& transport,
                          std::function<void(Outcome)> completion) {
    transport(makeRequest(url), [current, completion = std::move(completion)](TransportResponse response) {
        completion(interpret(response, current));
    });
}

void UpdateChecker::check(const std::string& current, std::function<void(Outcome)> completion) {
    check(current, feedURL(), liveTransport(), std::move(completion));
}

UpdateChecker::Outcome UpdateChecker::interpret(const TransportResponse& response, const std::string& current) {
    if (response.error || !response.status || *response.status != 200 || !response.body) return Outcome::failed();
    // Checked again here because a transport passed in by the caller need not enforce fetch's
    // limit.
    if (response.body->size() > maxBodyBytes) return Outcome::failed();
    auto manifest = UpdateManifest::parse(*response.body);
    if (!manifest) return Outcome::failed();
    return outcome(*manifest, current);
}

} // namespace pelorin::app
