/*
 * Builds a row of buttons that share one QButtonGroup, and that group holds the selection: the
 * control keeps no index of its own. The constructor gives each button its position as id, so
 * index and id are interchangeable in the lookups, and the group's idClicked is passed on as
 * selectionChanged.
 */
#include "ui/SegmentedControl.h"

#include "ui/SegmentButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace pelorin::ui {

SegmentedControl::SegmentedControl(const QString& name, const QStringList& titles, const Options& options,
                                   QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setObjectName(name);
    if (!options.accessibleName.isEmpty()) setAccessibleName(options.accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new SegmentButton(titles[i], this);
        button->setObjectName(name + QString::number(i));
        if (options.fill) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_->addButton(button, i);
        row->addWidget(button);
    }
    if (!options.fill) setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Goes through the setter, so an options.selected outside the titles leaves nothing selected.
    setSelectedSegment(options.selected);
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::selectionChanged);
}

int SegmentedControl::selectedSegment() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegment(int index) {
    // Silences the group, idToggled included, until return; the buttons' own signals are still
    // sent.
    const QSignalBlocker quiet(group_);
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps its checked button checked: it lets go only while not exclusive.
    group_->setExclusive(false);
    for (QAbstractButton* button : group_->buttons()) button->setChecked(false);
    group_->setExclusive(true);
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
    if (QAbstractButton* button = group_->button(index)) button->setEnabled(enabled);
}

// False for an unknown index, and also while the whole control is disabled, since isEnabled takes
// the ancestors into account.
bool SegmentedControl::isSegmentEnabled(int index) const {
    const QAbstractButton* button = group_->button(index);
    return button && button->isEnabled();
}

int SegmentedControl::count() const { return static_cast<int>(group_->buttons().size()); }

// Null for an unknown index. The cast is unchecked, so a button added through group() must be a
// QPushButton too.
QPushButton* SegmentedControl::segment(int index) const { return static_cast<QPushButton*>(group_->button(index)); }

} // namespace pelorin::ui
