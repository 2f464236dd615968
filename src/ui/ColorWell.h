// The colour well: a small button showing its colour that opens the colour dialog.
#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QColorDialog>
#include <QPointer>

namespace pelorin::ui {

// Clicking opens a colour dialog, window-modal to the well's window, starting at the well's
// colour; choosing a colour there sets it and emits colorPicked once. setColor (code) emits
// nothing, so only the user's picks reach the action (as every control here behaves). The dialog is Qt's
// own, not the desktop's, so it looks and behaves the same everywhere. Main thread only.
class ColorWell : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);
    explicit ColorWell(const QColor& color, QWidget* parent = nullptr);

    const QColor& color() const { return color_; }
    // An invalid QColor shows no colour: an empty swatch crossed by a line, for a value that is
    // not a colour at all.
    void setColor(const QColor& color);

    // The dialog while it is open, else null.
    QColorDialog* dialog() const { return dialog_.data(); }

    // 44 × 24, the size the sheets give it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(16, 12); }

signals:
    // The user chose `color` in the dialog; color() already holds it.
    void colorPicked(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();

    QColor color_ = Qt::white;
    QPointer<QColorDialog> dialog_;
};

} // namespace pelorin::ui
