/*
 * Measures how far a control's visible bezel lies inside its frame, as the current style reports
 * it, and turns the difference between two controls into a row's left margin. alignedRow ties the
 * two steps together.
 */
#include "preview/ui/InspectorLayout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace pelorin::preview::ui::InspectorLayout {

// With insets of 4 for the control and 1 for the reference the result is 3.
int leadingBezelCompensation(const QMargins& control, const QMargins& reference) {
    return control.left() - reference.left();
}

int trailingBezelCompensation(const QMargins& control, const QMargins& reference) {
    return control.right() - reference.right();
}

// A null pointer or a kind of control not listed here has zero insets.
QMargins alignmentInsets(const QWidget* control) {
    if (!control) return {};
    QStyle::SubElement element;
    if (qobject_cast<const QCheckBox*>(control)) element = QStyle::SE_CheckBoxLayoutItem;
    else if (qobject_cast<const QRadioButton*>(control)) element = QStyle::SE_RadioButtonLayoutItem;
    else if (qobject_cast<const QPushButton*>(control)) element = QStyle::SE_PushButtonLayoutItem;
    else if (qobject_cast<const QComboBox*>(control)) element = QStyle::SE_ComboBoxLayoutItem;
    else return {};
    QStyleOption option;
    option.initFrom(control);
    // The size hint stands in for the real geometry, so a control can be measured before it is
    // laid out.
    option.rect = QRect(QPoint(0, 0), control->sizeHint());
    const QRect bezel = control->style()->subElementRect(element, &option, control);
    if (!bezel.isValid()) return {};
    const QRect frame = option.rect;
    return QMargins(bezel.left() - frame.left(), bezel.top() - frame.top(), frame.right() - bezel.right(),
                    frame.bottom() - bezel.bottom());
}

// The row starts without a parent and becomes the parent of `view`.
QWidget* alignedRow(QWidget* view, const QWidget* reference) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(0);
    const int left = leadingBezelCompensation(alignmentInsets(view), alignmentInsets(reference));
    // A negative compensation pulls the view out to the left, past the row's edge.
    layout->setContentsMargins(left, 0, 0, 0);
    layout->addWidget(view, 0, Qt::AlignLeft);
    return row;
}

} // namespace pelorin::preview::ui::InspectorLayout
