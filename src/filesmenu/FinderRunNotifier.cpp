#include "filesmenu/FinderRunNotifier.h"

#include "filesmenu/FinderRunSummaryFormatter.h"
#include "platform/NotificationIds.h"

namespace pelorin::filesmenu::FinderRunNotifier {

Center& center() {
    static Center installed;
    return installed;
}

FinderRunReceiptStore*& receiptStore() {
    static FinderRunReceiptStore* store = &FinderRunReceiptStore::shared();
    return store;
}

FinderRunReceipt notify(const FinderRunSummary& summary, std::optional<std::string> id) {
    const FinderRunReceipt receipt = receiptStore()->save(FinderRunReceipt::from(summary, std::move(id)));
    Center& c = center();
    // The application's categories, registered once per process by whatever posts first.
    if (c.registerCategories) c.registerCategories();
    // No permission question here: the notification client asks the server for its
    // capabilities once per process, before its first notification.
    if (c.post)
        c.post({receipt.id,
                summary.itemTitle,
                FinderRunSummaryFormatter::body(summary),
                std::string(platform::NotificationIds::finderRunCategory),
                {{std::string(platform::NotificationIds::finderRunReceiptKey), receipt.id}}});
    return receipt;
}

} // namespace pelorin::filesmenu::FinderRunNotifier
