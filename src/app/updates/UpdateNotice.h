// The update notification and its bookkeeping: identifiers, texts, which delivery an automatic
// result gets, which notice is stale, whether a version was announced, how an action and the
// notice's payload are read back (UpdateNotice); posting and withdrawing it (UpdateNotifier).
//
// UpdateNotice is pure apart from its settings reads and writes (any thread). UpdateNotifier
// posts through the desktop's notification client and calls back on the main queue.
#pragma once
#include "app/updates/UpdateManifest.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}
namespace pelorin::desktop {
class NotificationClient;
}

namespace pelorin::app {

struct UpdateNotice {
    UpdateNotice() = delete;

    // The category, actions and identifiers are platform::NotificationIds'.
    static constexpr const char* notifiedVersionKey = "PelorinNotifiedUpdateVersion";

    enum class Delivery { alert, notification, none };
    enum class Response { releaseNotes, download, skipThisVersion };

    static bool isHeadlessWork(bool launchedForWork, bool mainWindowVisible) {
        return launchedForWork && !mainWindowVisible;
    }
    // A quarter of the interval, within 30 … 3600 seconds.
    static double timerTick(double interval);
    static Delivery delivery(const UpdateManifest& manifest, const std::string& current, bool appActive,
                             bool canPresentAlert, const platform::Settings& defaults);

    static std::string title(const UpdateManifest& manifest);
    static std::string body(const std::string& current);
    static std::string identifier(const std::string& version);
    static std::map<std::string, std::string> userInfo(const UpdateManifest& manifest);
    // Nothing when "version" does not parse or a link is missing or untrusted.
    static std::optional<UpdateManifest> manifest(const std::map<std::string, std::string>& userInfo);
    static std::optional<Response> response(const std::string& actionID);

    static void recordNotified(const std::string& version, platform::Settings& defaults);
    static bool alreadyNotified(const std::string& version, const platform::Settings& defaults);
    // The identifier of an announced notice that the running version has reached, or nothing.
    static std::optional<std::string> staleNotification(const std::string& current, const platform::Settings& defaults);
};

class UpdateNotifier {
public:
    explicit UpdateNotifier(std::shared_ptr<desktop::NotificationClient> client);

    // The notice as it is posted: silent, in the update category, with the payload to act on.
    struct Notice {
        std::string identifier, title, body;
        std::map<std::string, std::string> userInfo;
    };
    static Notice request(const UpdateManifest& manifest, const std::string& current);

    // Registers the categories (once), records the version as announced, posts; `unavailable`
    // runs on the main queue when no server answers or the post fails.
    void post(const UpdateManifest& manifest, const std::string& current, std::shared_ptr<platform::Settings> defaults,
              std::function<void()> unavailable);
    void withdraw(const std::string& version);
    // Withdraws a stale notice of this process and forgets the announced version.
    void withdrawStale(const std::string& current, platform::Settings& defaults);

private:
    std::shared_ptr<desktop::NotificationClient> client_;
};

} // namespace pelorin::app
