// A borderless button that reads as a web link: its title in the palette's link colour.
#pragma once
#include <QAbstractButton>

namespace pelorin::ui {

class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelorin::ui
