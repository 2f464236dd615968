#include "app/NotificationWiring.h"

#include "desktop/NotificationCategories.h"

namespace pelorin::app {

filesmenu::FinderRunNotifier::Center notificationCenter(std::shared_ptr<desktop::NotificationClient> client) {
    return {[client] { desktop::NotificationCategories::registerAll(*client); },
            [client](const filesmenu::FinderRunNotifier::Notification& n) {
                client->post({n.identifier, n.title, n.body, n.categoryID, n.userInfo});
            }};
}

filesmenu::FinderRunSummary runSummary(const agent::AgentCompletionSummary& s) {
    return {s.itemTitle, s.exported, s.skipped, s.failed, s.numbered, s.usedEnhance, s.reasons};
}

} // namespace pelorin::app
