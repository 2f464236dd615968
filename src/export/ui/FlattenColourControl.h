// The flatten colour editor: a colour well and a text field kept in step, with an error line.
#pragma once
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace pelorin::ui {
class ColorWell;
}

namespace pelorin::exporting::ui {

// Accepts "white", "black" or three or six hex digits with or without "#", on every user edit
// (textEdited, so text set by code never counts) and on every colour picked in the well. value()
// is the last accepted text, kept as typed apart from trimming; a rejected text shows the error
// line and an empty well and changes nothing else. Main thread only.
class FlattenColourControl : public QWidget {
public:
    explicit FlattenColourControl(const QString& value, QWidget* parent = nullptr);

    const QString& value() const { return value_; }
    // True while the field shows a text that is not a colour (its error line is up): value() is
    // then an older text than the one the user sees, so a sheet must not save it.
    bool showsError() const { return showsError_; }
    // Called after each accepted change with the new value.
    std::function<void(const QString&)> onChange;

    pelorin::ui::ColorWell* colorWell() const { return well_; }
    QLineEdit* textField() const { return field_; }
    QLabel* errorLabel() const { return error_; }

    // The two reactions, as the user's edits and picks reach them.
    void textEdited(const QString& text);
    void colourPicked(const QColor& colour);

private:
    QString value_;
    bool showsError_ = false;
    pelorin::ui::ColorWell* well_;
    QLineEdit* field_;
    QLabel* error_;
};

} // namespace pelorin::exporting::ui
