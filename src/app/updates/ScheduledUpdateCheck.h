// `pelorin --update-check`: one silent check while Pelorin is closed, started by the systemd
// user timer (ClosedUpdateChecks). When a newer version is found it posts the update notice and
// stays, on the notification client's own GLib loop and without any application, until the
// notice is answered or closed, the session ends, or a day passes; then it exits 0 like every
// other run of this mode. Also the feature's texts and small rules.
#pragma once
#include "app/updates/ClosedUpdateChecks.h"
#include "app/updates/UpdateChecker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::platform {
class Settings;
}
namespace pelorin::desktop {
class NotificationClient;
}

namespace pelorin::app {

struct ScheduledUpdateCheck {
    ScheduledUpdateCheck() = delete;

    using Status = ClosedCheckStatus;
    enum class Plan { exit, check };
    enum class MenuState { off, on, mixed };

    static constexpr const char* argument = "--update-check";
    static constexpr const char* offeredKey = "PelorinOfferedClosedUpdateCheck";
    static constexpr const char* menuTitle = "Also Check When Pelorin Is Closed";
    static constexpr const char* offerTitle = "Also check for updates when Pelorin is closed";
    static constexpr const char* notificationsOffTitle = "Notifications are off for Pelorin";
    static const std::string& notificationsOffText();

    static Plan plan(bool appRunning, bool automaticChecks, bool due, bool notificationsAllowed);
    static bool shouldOffer(bool automatic, Status status, bool offered);
    static MenuState menuState(Status status);

    // Nothing when no argument is "--update-check"; otherwise the mode's status (always 0).
    static std::optional<int> runIfRequested(const std::vector<std::string>& arguments);

    struct Environment {
        std::string current;
        std::shared_ptr<platform::Settings> defaults;
        std::function<bool()> instanceRunning;
        // Responses, closings and the end of the bus are handed over on the client's thread.
        std::shared_ptr<desktop::NotificationClient> client;
        std::function<void(const std::string& current, std::function<void(UpdateChecker::Outcome)>)> check;
        std::function<void(const std::string& url)> openLink;
        std::function<platform::WallTime()> now;
        std::chrono::milliseconds notificationBound{std::chrono::seconds(10)};
        std::chrono::milliseconds checkBound{std::chrono::seconds(30)};
        std::chrono::milliseconds stayBound{std::chrono::hours(24)};
    };
    static Environment live();
    static int run(const Environment& environment);
};

} // namespace pelorin::app
