// Labels of plain text in the system font: the titles, notes and explanations of sheets and windows.
#pragma once
#include <QFont>
#include <QString>

class QLabel;

namespace pelorin::ui {

struct TextStyle {
    qreal points = 13; // in the designs' 13-point scale (systemFont)
    QFont::Weight weight = QFont::Normal;
    bool secondary = false; // the secondary label colour (QPalette::PlaceholderText)
    // A label that wraps its lines in this many device-independent pixels; 0 keeps one line.
    int width = 0;
};

// Plain text always: names, paths and messages come from outside. A wrapping label asks for the
// height of all its lines at its width, whatever text it is given later: Qt's own least height
// for a wrapped label is one line, which a layout short of room gives it, clipping the rest.
// Main thread only.
QLabel* textLabel(const QString& text, const TextStyle& style = {});

} // namespace pelorin::ui
