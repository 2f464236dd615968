// The bar of work whose length is not known (a model call, a rotation, a network answer). A
// QProgressBar of no range is drawn full and striped by the desktop's styles, which reads as done
// before anything is; this one stays empty, with a short segment sliding along it while animations
// are on (none with reduce motion or the style's animations off). Main thread only.
#pragma once
#include <QProgressBar>

#include <functional>

class QVariantAnimation;

namespace pelorin::ui {

class BusyBar : public QProgressBar {
    Q_OBJECT
public:
    // Whether motion is to be left out; by default the desktop's reduce-motion setting.
    explicit BusyBar(QWidget* parent = nullptr, std::function<bool()> reduceMotion = {});
    // Where the sliding segment stands, 0 (its start) to 1; -1 while it does not slide.
    double segmentAt() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool moves() const;
    std::function<bool()> reduceMotion_;
    QVariantAnimation* slide_;
};

} // namespace pelorin::ui
