#include "desktop/NotificationCategories.h"

#include "platform/NotificationIds.h"

namespace pelorin::desktop::NotificationCategories {

std::vector<NotificationCategory> all() {
    namespace ids = platform::NotificationIds;
    return {
        {std::string(ids::finderRunCategory), {{std::string(ids::finderRunViewReceiptAction), "View Receipt", true}}},
        {std::string(ids::updateCategory),
         {{std::string(ids::updateDownloadAction), "Download", false},
          {std::string(ids::updateSkipAction), "Skip This Version", false}}},
    };
}

void registerAll(NotificationClient& client) {
    if (!client.hasCategories()) client.setCategories(all());
}

} // namespace pelorin::desktop::NotificationCategories
