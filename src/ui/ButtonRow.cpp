#include "ui/ButtonRow.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace pelorin::ui {

QWidget* buttonRow(const std::vector<QPushButton*>& trailing, const ButtonRowLayout& layout) {
    auto* row = new QWidget();
    if (layout.width > 0) row->setFixedWidth(layout.width);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    if (layout.leading) {
        layout.leading->setAutoDefault(false);
        box->addWidget(layout.leading);
    }
    box->addStretch();
    for (std::size_t i = 0; i < trailing.size(); ++i) {
        QPushButton* button = trailing[i];
        // The default button keeps its own auto-default flag: styles size the two kinds differently.
        if (i + 1 == trailing.size()) button->setDefault(true);
        else button->setAutoDefault(false);
        box->addWidget(button);
    }
    return row;
}

} // namespace pelorin::ui
