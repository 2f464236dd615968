/*
 * Ties the notifier's two callables to the desktop client through shared ownership, so the client
 * lives as long as either callable, and translates an agent's completion into the notifier's
 * summary.
 */
#include "app/NotificationWiring.h"

#include "desktop/NotificationCategories.h"

namespace pelorin::app {

filesmenu::FilesRunNotifier::Center notificationCenter(std::shared_ptr<desktop::NotificationClient> client,
                                                       std::function<void()> posted) {
    return {[client] { desktop::NotificationCategories::registerAll(*client); },
            [client, posted](const filesmenu::FilesRunNotifier::Notification& n) {
                client->post({n.identifier, n.title, n.body, n.categoryID, n.userInfo});
                if (posted) posted();
            }};
}

filesmenu::FilesRunSummary runSummary(const agent::AgentCompletionSummary& s) {
    // Filled by position, so the order must match the fields of FilesRunSummary.
    return {s.itemTitle, s.exported, s.skipped, s.failed, s.numbered, s.usedEnhance, s.reasons};
}

} // namespace pelorin::app
