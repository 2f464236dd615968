/*
 * Holds the rules and texts of the desktop notice about a new version, and posts and withdraws it
 * through the notification client. The manifest travels inside the notice as a string map and is
 * rebuilt and checked again when the user responds. One setting, notifiedVersionKey, ties the
 * steps together: post writes it, alreadyNotified reads it to prevent repeats, and withdrawStale
 * removes it once the running version has caught up.
 */
#include "app/updates/UpdateNotice.h"

#include "app/AppVersion.h"
#include "app/updates/UpdateChecker.h"

#include "desktop/NotificationCategories.h"
#include "desktop/NotificationClient.h"
#include "platform/Dispatch.h"
#include "platform/NotificationIds.h"
#include "platform/Product.h"
#include "platform/Settings.h"

#include <algorithm>
#include <thread>

namespace pelorin::app {

// A quarter of the interval, kept between 30 s and an hour: 86400 gives 21600 and is cut to 3600,
// 400 gives 100, and 60 gives 15 and is raised to 30.
double UpdateNotice::timerTick(double interval) { return std::clamp(interval / 4, 30.0, 3600.0); }

// The same decision, in the same order, as UpdateController::deliver takes step by step; a change
// to one needs the same change in the other.
UpdateNotice::Delivery UpdateNotice::delivery(const UpdateManifest& manifest, const std::string& current,
                                              bool appActive, bool canPresentAlert,
                                              const platform::Settings& defaults) {
    if (!UpdateChecker::shouldAlertAutomatically(manifest, current, defaults)) return Delivery::none;
    if (appActive && canPresentAlert) return Delivery::alert;
    if (alreadyNotified(manifest.version, defaults)) return Delivery::none;
    return Delivery::notification;
}

std::string UpdateNotice::title(const UpdateManifest& manifest) {
    return std::string(platform::product::name) + " " + manifest.version + " is available";
}

std::string UpdateNotice::body(const std::string& current) {
    return "You have version " + current + ". Click to see what’s new.";
}

// Posting and withdrawing both derive the identifier from the version text, so a notice is found
// again only with the version it was posted under.
std::string UpdateNotice::identifier(const std::string& version) {
    return platform::NotificationIds::updateNotice(version);
}

// Carries just what manifest() needs to rebuild the record; build and released are left out and
// come back empty.
std::map<std::string, std::string> UpdateNotice::userInfo(const UpdateManifest& manifest) {
    return {{"version", manifest.version}, {"download", manifest.download}, {"notes", manifest.notes}};
}

std::optional<UpdateManifest> UpdateNotice::manifest(const std::map<std::string, std::string>& info) {
    const auto version = info.find("version");
    if (version == info.end() || !AppVersion::parse(version->second)) return std::nullopt;
    const auto download = info.find("download");
    const auto notes = info.find("notes");
    if (download == info.end() || notes == info.end()) return std::nullopt;
    // The link rule is applied again because these strings come back from outside with the
    // notification, not from parse.
    auto trustedDownload = UpdateManifest::trustedURL(download->second);
    auto trustedNotes = UpdateManifest::trustedURL(notes->second);
    if (!trustedDownload || !trustedNotes) return std::nullopt;
    return UpdateManifest{version->second, std::nullopt, std::nullopt, *trustedDownload, *trustedNotes};
}

// A click on the notice itself counts as asking for the release notes. Other identifiers give
// nothing, and the caller ignores them.
std::optional<UpdateNotice::Response> UpdateNotice::response(const std::string& actionID) {
    namespace ids = platform::NotificationIds;
    if (actionID == ids::defaultAction) return Response::releaseNotes;
    if (actionID == ids::updateDownloadAction) return Response::download;
    if (actionID == ids::updateSkipAction) return Response::skipThisVersion;
    return std::nullopt;
}

void UpdateNotice::recordNotified(const std::string& version, platform::Settings& defaults) {
    defaults.set(notifiedVersionKey, version);
}

bool UpdateNotice::alreadyNotified(const std::string& version, const platform::Settings& defaults) {
    const auto stored = defaults.stringValue(notifiedVersionKey);
    if (!stored) return false;
    const auto announced = AppVersion::parse(*stored);
    const auto offered = AppVersion::parse(version);
    // Compares parsed versions, not their text. If either does not parse, the answer is false and
    // a notice may go out.
    return announced && offered && *announced == *offered;
}

std::optional<std::string> UpdateNotice::staleNotification(const std::string& current,
                                                           const platform::Settings& defaults) {
    const auto stored = defaults.stringValue(notifiedVersionKey);
    if (!stored) return std::nullopt;
    const auto announced = AppVersion::parse(*stored);
    const auto running = AppVersion::parse(current);
    // Stale means the running version is at least the announced one. With 2.1 announced, running
    // 2.0 keeps the notice, while 2.1 or 2.2 gives its identifier.
    if (!announced || !running || *running < *announced) return std::nullopt;
    return identifier(*stored);
}

UpdateNotifier::UpdateNotifier(std::shared_ptr<desktop::NotificationClient> client) : client_(std::move(client)) {}

UpdateNotifier::Notice UpdateNotifier::request(const UpdateManifest& manifest, const std::string& current) {
    return {UpdateNotice::identifier(manifest.version), UpdateNotice::title(manifest), UpdateNotice::body(current),
            UpdateNotice::userInfo(manifest)};
}

// Returns at once; the question to the desktop waits on a separate thread, and the rest continues
// on the main queue. The unavailable callback also runs there, whether permission is missing or
// the post fails.
void UpdateNotifier::post(const UpdateManifest& manifest, const std::string& current,
                          std::shared_ptr<platform::Settings> defaults, std::function<void()> unavailable) {
    desktop::NotificationCategories::registerAll(*client_);
    auto client = client_;
    // Built now and captured by value, since the references passed in may be gone by the time the
    // thread runs.
    const auto notice = request(manifest, current);
    // Permission on the desktop is a server that answers; asked once, on the client's thread.
    std::thread([client, notice, defaults, unavailable = std::move(unavailable), version = manifest.version] {
        const bool allowed = client->available(std::chrono::seconds(10));
        platform::asyncMain([client, notice, defaults, unavailable, version, allowed] {
            if (!allowed) {
                // Nothing is recorded on this path, so a later check can try a notice for the same
                // version again.
                if (unavailable) unavailable();
                return;
            }
            // Counted as announced before it goes out: a failed post still counts.
            UpdateNotice::recordNotified(version, *defaults);
            client->post({notice.identifier, notice.title, notice.body,
                          std::string(platform::NotificationIds::updateCategory), notice.userInfo, true},
                         [unavailable](bool posted) {
                             if (!posted && unavailable) platform::asyncMain(unavailable);
                         });
        });
    }).detach();
}

// Leaves notifiedVersionKey alone, so the version still counts as announced and gets no new
// notice.
void UpdateNotifier::withdraw(const std::string& version) { client_->withdraw(UpdateNotice::identifier(version)); }

void UpdateNotifier::withdrawStale(const std::string& current, platform::Settings& defaults) {
    if (auto stale = UpdateNotice::staleNotification(current, defaults)) {
        client_->withdraw(*stale);
        // Removed only together with the withdrawal; until then the key is what identifies the
        // notice at a later start.
        defaults.remove(UpdateNotice::notifiedVersionKey);
    }
}

} // namespace pelorin::app
