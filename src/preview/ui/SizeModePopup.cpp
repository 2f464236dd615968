/*
 * Keeps a combo box and a SizeModeMenu::ItemList interchangeable, so the rules about modes stay in
 * SizeModeMenu and the widget is only a view of them. Filling goes from a list through show to the
 * widget, and reading goes back through list. The select functions do a round trip: they read the
 * widget into a list, let SizeModeMenu change it, then rebuild the widget from the result.
 */
#include "preview/ui/SizeModePopup.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace pelorin::preview::ui::SizeModePopup {

namespace {
constexpr int tagRole = Qt::UserRole;

// QComboBox marks the rows made by insertSeparator with this accessible description, which is how
// they are told from titled rows.
bool isSeparator(const QComboBox* popup, int index) {
    return popup->itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}
} // namespace

void show(QComboBox* popup, const SizeModeMenu::ItemList& list) {
    const QSignalBlocker blocker(popup);
    popup->clear();
    for (const auto& item : list.items) {
        if (item.separator) {
            // A separator takes up a row of its own, so row i of the widget stays item i of the
            // list and the selected index needs no conversion.
            popup->insertSeparator(popup->count());
            continue;
        }
        popup->addItem(QString::fromStdString(item.title), item.tag);
        if (auto* model = qobject_cast<QStandardItemModel*>(popup->model())) {
            // Headers stay disabled: the pop-up enables nothing by itself.
            model->item(popup->count() - 1)->setEnabled(item.enabled);
        }
    }
    // Set last, because QComboBox makes a row current by itself when one is added to an empty box;
    // -1 clears that when the list selects nothing.
    popup->setCurrentIndex(list.selected ? int(*list.selected) : -1);
}

SizeModeMenu::ItemList list(const QComboBox* popup) {
    SizeModeMenu::ItemList out;
    const auto* model = qobject_cast<const QStandardItemModel*>(popup->model());
    for (int i = 0; i < popup->count(); ++i) {
        if (isSeparator(popup, i)) {
            out.items.push_back({.separator = true, .title = {}, .tag = 0, .enabled = true});
            continue;
        }
        const bool enabled = model ? model->item(i)->isEnabled() : true;
        out.items.push_back({.separator = false,
                             .title = popup->itemText(i).toStdString(),
                             .tag = popup->itemData(i, tagRole).toInt(),
                             .enabled = enabled});
    }
    // With no current row the index is -1, and the selection stays empty instead of wrapping to a
    // huge size_t.
    if (popup->currentIndex() >= 0) out.selected = std::size_t(popup->currentIndex());
    return out;
}

void populate(QComboBox* popup, engine::SizeMode selecting) { show(popup, SizeModeMenu::populate(selecting)); }

void populateExactSize(QComboBox* popup, engine::SizeMode selecting) {
    show(popup, SizeModeMenu::populateExactSize(selecting));
}

void select(engine::SizeMode mode, QComboBox* popup) {
    auto items = list(popup);
    SizeModeMenu::select(mode, items);
    show(popup, items);
}

void selectExactSize(engine::SizeMode mode, QComboBox* popup) {
    auto items = list(popup);
    SizeModeMenu::selectExactSize(mode, items);
    show(popup, items);
}

std::optional<engine::SizeMode> selectedMode(const QComboBox* popup) { return SizeModeMenu::selectedMode(list(popup)); }

} // namespace pelorin::preview::ui::SizeModePopup
