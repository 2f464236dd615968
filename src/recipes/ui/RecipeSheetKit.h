// What the Recipes window and its sheets share: labels in the system font, rows, buttons whose
// closures live in the action box, warning alerts on a window, and the recipe file dialogs.
#pragma once
#include "ui/FileDialogs.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

class QDialog;
class QFileDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QWidget;

namespace pelorin::recipes::ui::kit {

// Plain text always: names, paths and refusals come from outside.
QLabel* label(const QString& text, double points = 0, int weight = -1);
QLabel* secondary(const QString& text, double points, int width = 0);
// A wrapping 11 pt secondary note, `width` wide.
QLabel* note(const QString& text, int width = 400);
// A wrapping 11 pt red line, empty and hidden.
QLabel* errorLine(const char* name, int width);
void showError(QLabel* line, const QString& text);

QWidget* hrow(int spacing, std::initializer_list<QWidget*> items, bool stretch = true);
QWidget* vstack(int spacing, std::initializer_list<QWidget*> items);

QPushButton* button(const QString& title, const char* name);

// Controls whose closures are in the action box, unregistered together.
struct Wired {
    std::vector<QWidget*> controls;
    void wire(QPushButton* button, std::function<void()> action);
    void add(QWidget* control) { controls.push_back(control); }
    void unregisterAll();
};

// A window-modal warning with one "OK" button, opened (not run) on `parent`; deleted on close.
QMessageBox* warning(QWidget* parent, const QString& message, const QString& informative);

// A chooser asking what `chooser` asks, window-modal on `parent`, deleted on close.
QFileDialog* fileDialog(QWidget* parent, const pelorin::ui::Chooser& chooser);
// "Pelorin recipe (*.pelorinrecipe)".
const QString& recipeFilter();

} // namespace pelorin::recipes::ui::kit
