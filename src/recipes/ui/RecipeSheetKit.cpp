/*
 * Small factories hand back raw widgets for the caller's layout to adopt, with the few properties
 * each role needs already set. Dialogs are different: they delete themselves on close, so a
 * pointer to one must not be used after that. Wired is the only piece with lasting state, a list
 * of controls that lets one call take them all out of the shared action box.
 */
#include "recipes/ui/RecipeSheetKit.h"

#include "ui/ActionBox.h"
#include "ui/FileDialogs.h"
#include "ui/SystemColors.h"
#include "ui/TextLabel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::recipes::ui::kit {

// A size of zero or less keeps the widget's own font and ignores the weight: label(text, 0,
// QFont::Bold) is not bold. With a positive size, a negative weight means normal.
QLabel* label(const QString& text, double points, int weight) {
    if (points <= 0) { // the font it is shown in
        auto* l = new QLabel(text);
        l->setTextFormat(Qt::PlainText);
        return l;
    }
    return pelorin::ui::textLabel(text,
                                  {.points = points, .weight = weight < 0 ? QFont::Normal : QFont::Weight(weight)});
}

QLabel* secondary(const QString& text, double points, int width) {
    QLabel* l = label(text, points);
    l->setForegroundRole(QPalette::PlaceholderText);
    if (width > 0) l->setFixedWidth(width);
    return l;
}

QLabel* note(const QString& text, int width) {
    return pelorin::ui::textLabel(text, {.points = 11, .secondary = true, .width = width});
}

QLabel* errorLine(const char* name, int width) {
    QLabel* l = pelorin::ui::textLabel(QString(), {.points = 11, .width = width});
    l->setObjectName(QLatin1String(name));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::red().resolve(l));
    l->setPalette(palette);
    l->hide();
    return l;
}

void showError(QLabel* line, const QString& text) {
    QPalette palette = line->palette();
    // Resolved again at each showing, because the palette holds a fixed colour taken from the
    // label as it was when errorLine() made it.
    palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::red().resolve(line));
    line->setPalette(palette);
    line->setText(text);
    line->show();
}

QWidget* hrow(int spacing, std::initializer_list<QWidget*> items, bool stretch) {
    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item);
    // The trailing stretch takes the spare width, so the items stay packed together instead of
    // spreading over the row.
    if (stretch) layout->addStretch();
    return widget;
}

QWidget* vstack(int spacing, std::initializer_list<QWidget*> items) {
    auto* widget = new QWidget();
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignLeft);
    return widget;
}

QPushButton* button(const QString& title, const char* name) {
    auto* b = new QPushButton(title);
    b->setObjectName(QLatin1String(name));
    // In a QDialog, push buttons are auto-default and Enter could click one that nobody chose as
    // the default.
    b->setAutoDefault(false);
    return b;
}

void Wired::wire(QPushButton* button, std::function<void()> action) {
    pelorin::ui::ActionBox::shared().wire(button, std::move(action));
    controls.push_back(button);
}

void Wired::unregisterAll() {
    for (QWidget* control : controls) pelorin::ui::ActionBox::shared().unregister(control);
    // Emptied so that a second call finds nothing to unregister.
    controls.clear();
}

QMessageBox* warning(QWidget* parent, const QString& message, const QString& informative) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    // Qt would guess rich text in the informative label.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    // Window modality needs a parent window to block; without one the whole application is
    // blocked.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return box;
}

// Returned unopened, so the caller can still set filters, a suffix and its handlers before open().
QFileDialog* fileDialog(QWidget* parent, const pelorin::ui::Chooser& chooser) {
    QFileDialog* dialog = pelorin::ui::fileDialog(parent, chooser);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog;
}

const QString& recipeFilter() {
    static const QString filter = QStringLiteral("Pelorin recipe (*.pelorinrecipe)");
    return filter;
}

} // namespace pelorin::recipes::ui::kit
