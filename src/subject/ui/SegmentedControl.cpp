/*
 * Lays out one button per label in an exclusive QButtonGroup, where a label's position is also its
 * button's id. The group holds all the state: selection, enabling and count are read from it or
 * changed through it.
 */
#include "subject/ui/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "ui/SegmentButton.h"

namespace pelorin::subject::ui {

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new pelorin::ui::SegmentButton(labels[i]);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        group_->addButton(button, i);
        layout->addWidget(button);
    }
    // idClicked follows clicks, not setChecked(), so selection by code stays silent. Clicking the
    // selected segment emits again.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::selectionChanged);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Gives -1 while no segment is checked.
int SegmentedControl::selectedSegment() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegment(int index) {
    // An unknown index finds no button and leaves the selection as it was.
    if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
    // Disabling the selected segment does not deselect it.
    if (QAbstractButton* button = group_->button(index)) button->setEnabled(enabled);
}

bool SegmentedControl::isSegmentEnabled(int index) const {
    QAbstractButton* button = group_->button(index);
    return button && button->isEnabled();
}

QAbstractButton* SegmentedControl::segment(int index) const { return group_->button(index); }

int SegmentedControl::count() const { return int(group_->buttons().size()); }

} // namespace pelorin::subject::ui
