/*
 * Builds the table of notification kinds and gives it to a client that has none yet. The run
 * category names an application action for the click and for its one button, which
 * NotificationClient requires before it offers a notice to org.gtk.Notifications; the update
 * category gives none.
 */
#include "desktop/NotificationCategories.h"

#include "platform/NotificationIds.h"

namespace pelorin::desktop::NotificationCategories {

std::vector<NotificationCategory> all() {
    namespace ids = platform::NotificationIds;
    return {
        // Answered after Pelorin has quit too: a run's notice usually outlives the run's process.
        {std::string(ids::filesRunCategory),
         {{std::string(ids::filesRunViewReceiptAction), "View Receipt", true,
           std::string(ids::filesRunViewReceiptApplicationAction)}},
         std::string(ids::filesRunViewReceiptApplicationAction),
         std::string(ids::filesRunReceiptKey)},
        {std::string(ids::updateCategory),
         {{std::string(ids::updateDownloadAction), "Download", false},
          {std::string(ids::updateSkipAction), "Skip This Version", false}}},
    };
}

void registerAll(NotificationClient& client) {
    if (!client.hasCategories()) client.setCategories(all());
}

} // namespace pelorin::desktop::NotificationCategories
