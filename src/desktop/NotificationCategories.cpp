#include "desktop/NotificationCategories.h"

namespace pelorin::desktop::NotificationCategories {

std::vector<NotificationCategory> all() {
    return {
        {std::string(finderRunID), {{std::string(finderRunViewReceiptID), "View Receipt", true}}},
    };
}

void registerAll(NotificationClient& client) {
    if (!client.hasCategories()) client.setCategories(all());
}

} // namespace pelorin::desktop::NotificationCategories
