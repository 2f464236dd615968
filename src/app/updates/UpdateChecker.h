// Update checks without a user interface: the request, the HTTPS transport, reading a response
// into an outcome, and the stored settings of the feature with the rules that read them.
#pragma once
#include "app/updates/UpdateManifest.h"

#include "platform/Clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::app {

// One GET of the manifest.
struct UpdateRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{10000};
    bool handleCookies = false;
    bool ignoreCaches = true;
};

// What a transport hands back: the body, the HTTP status (none without an HTTP response) and an
// error text when the request did not complete.
struct TransportResponse {
    std::optional<std::string> body;
    std::optional<int> status;
    std::optional<std::string> error;
};

// Performs the request and calls the completion exactly once, on a thread of its own choosing.
using UpdateTransport = std::function<void(const UpdateRequest&, std::function<void(TransportResponse)> completion)>;

// Options of the live HTTPS transport.
struct TransportOptions {
    // A PEM file of certificate authorities to trust instead of the system's (tests).
    std::string caFile;
    // Overrides the request's time-out when set (tests of the time-out).
    std::optional<std::chrono::milliseconds> timeout;
};

// Thread-safety: every member is safe from any thread; the settings operations rely on
// Settings' own locking.
struct UpdateChecker {
    UpdateChecker() = delete;

    // The result of one check.
    struct Outcome {
        enum class Kind { upToDate, available, failed };
        Kind kind = Kind::failed;
        std::string current;                    // upToDate: the caller's version text as given
        std::optional<UpdateManifest> manifest; // available: the manifest

        static Outcome upToDate(std::string current) { return {Kind::upToDate, std::move(current), std::nullopt}; }
        static Outcome available(UpdateManifest manifest) { return {Kind::available, {}, std::move(manifest)}; }
        static Outcome failed() { return {}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    static constexpr const char* autoCheckKey = "PelorinCheckForUpdatesAutomatically";
    static constexpr const char* lastCheckKey = "PelorinLastUpdateCheck";
    static constexpr const char* skippedVersionKey = "PelorinSkippedUpdateVersion";
    static constexpr double interval = 86400;
    static constexpr std::size_t maxBodyBytes = UpdateManifest::maxBodyBytes;
    static constexpr std::chrono::milliseconds requestTimeout{10000};

    // https://pelorin.app/version.json, or $PELORIN_UPDATE_FEED when set (read once).
    static const std::string& feedURL();
    // The authority that tests' feeds are signed by: $PELORIN_UPDATE_FEED_CA (read once).
    static const std::string& feedAuthority();

    static bool automaticChecksEnabled(const platform::Settings& defaults);
    static void setAutomaticChecks(bool on, platform::Settings& defaults);
    static bool shouldCheckAutomatically(bool launchedForWork, const platform::Settings& defaults,
                                         platform::WallTime now, double interval = UpdateChecker::interval);
    static void recordCheck(platform::Settings& defaults, platform::WallTime now);
    // The date of the last automatic check, when one is stored.
    static std::optional<platform::WallTime> lastCheck(const platform::Settings& defaults);
    static void skip(const std::string& version, platform::Settings& defaults);
    static bool shouldAlertAutomatically(const UpdateManifest& manifest, const std::string& current,
                                         const platform::Settings& defaults);
    static bool isNewer(const UpdateManifest& manifest, const std::string& current);
    static Outcome outcome(const UpdateManifest& manifest, const std::string& current);

    // GET, 10 s time-out, no cookies, no caches, "Accept: application/json", "User-Agent: Pelorin".
    static UpdateRequest makeRequest(const std::string& url = feedURL());

    // HTTPS only (redirects too), certificates verified, at most 65536 bytes of body received
    // (a longer body fails), the request's time-out for connecting and for the whole transfer.
    // Blocks the calling thread.
    static TransportResponse fetch(const UpdateRequest& request, const TransportOptions& options = {});
    // A transport that fetches on a thread of its own and completes there.
    static UpdateTransport makeTransport(TransportOptions options = {});
    // The live transport trusts feedAuthority() when set; under tests it reaches nothing
    // beyond this machine (any other host fails at once) and takes its time-out from
    // $PELORIN_UPDATE_FEED_TIMEOUT (milliseconds) when set.
    static const UpdateTransport& liveTransport();

    // Builds the request, hands it to the transport and calls completion with the interpreted
    // outcome, on the thread the transport completed on, once per transport completion.
    static void check(const std::string& current, const std::string& url, const UpdateTransport& transport,
                      std::function<void(Outcome)> completion);
    static void check(const std::string& current, std::function<void(Outcome)> completion);

    // An error, no status, a status other than 200, no body, a body over 65536 bytes or an
    // invalid manifest is failed; an offered version newer than a parseable current one is
    // available; anything else is up to date with the caller's text.
    static Outcome interpret(const TransportResponse& response, const std::string& current);
};

} // namespace pelorin::app
