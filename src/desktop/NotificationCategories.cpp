#include "desktop/NotificationCategories.h"

namespace pelorin::desktop::NotificationCategories {

std::vector<NotificationCategory> all() {
    return {
        // Answered after Pelorin has quit too: a run's notice usually outlives the run's process.
        {std::string(finderRunID),
         {{std::string(finderRunViewReceiptID), "View Receipt", true, std::string(viewReceiptApplicationAction)}},
         std::string(viewReceiptApplicationAction),
         std::string(receiptIDKey)},
        {std::string(updateID),
         {{std::string(updateDownloadID), "Download", false}, {std::string(updateSkipID), "Skip This Version", false}}},
    };
}

void registerAll(NotificationClient& client) {
    if (!client.hasCategories()) client.setCategories(all());
}

} // namespace pelorin::desktop::NotificationCategories
