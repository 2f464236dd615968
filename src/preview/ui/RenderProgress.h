// The thin bar under the compare view that tells a slow preview render's progress (spinner or
// check mark, title, sizes, percentage and time left, Cancel or Render, a progress bar), and its
// rotating arc. Fed only through apply(model, context); animates itself at 60 Hz on the injected
// scheduler while something moves, and stops when hidden or cancelled.
//
// Main thread only; scheduler ticks reach it through platform::asyncMain.
#pragma once
#include "platform/Clock.h"
#include "preview/RenderProgressModel.h"
#include "preview/RenderStripPresentation.h"
#include "ui/StyledText.h"

#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QPushButton;
class QVariantAnimation;

namespace pelorin::preview::ui {

// Three quarters of a circle, stroked in the accent colour, turning once every 0.9 s.
class SpinnerArcView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerArcView(QWidget* parent = nullptr);
    // Starts or stops the turning; with reduce motion it does not turn.
    void setSpinning(bool on, bool reduceMotion);
    bool isSpinning() const;
    void setTint(const pelorin::ui::AppColor& tint);
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* spin_;
    pelorin::ui::AppColor tint_;
    double angle_ = 0;
};

class RenderProgressStrip : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<platform::Clock> clock;
        std::shared_ptr<platform::Scheduler> scheduler;
        std::function<bool()> reduceMotion;
        // The system clock and scheduler and the desktop's reduce-motion setting.
        static Dependencies live();
    };
    static constexpr double tickSeconds = 1.0 / 60.0;

    explicit RenderProgressStrip(QWidget* parent = nullptr);
    explicit RenderProgressStrip(Dependencies dependencies, QWidget* parent = nullptr);
    ~RenderProgressStrip() override;

    void apply(const RenderProgressModel& model, const RenderStripContext& context);
    // Called by the button while not cancelled, resp. while cancelled.
    std::function<void()> onCancel;
    std::function<void()> onRender;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What is shown (tests and accessibility).
    RenderProgressModel::StripState shownState() const { return shownState_; }
    double displayed() const { return displayed_; }
    bool timerRunning() const { return timer_ != nullptr; }
    int announcements() const { return announcements_; }
    QPushButton* button() const { return button_; }
    SpinnerArcView* spinner() const { return spinner_; }
    QWidget* checkIcon() const { return checkIcon_; }
    pelorin::ui::StyledLabel* titleLabel() const { return title_; }
    pelorin::ui::StyledLabel* detailLabel() const { return detail_; }
    pelorin::ui::StyledLabel* progressLabel() const { return progress_; }
    QRectF trackFrame() const { return track_; }
    QRectF fillFrame() const;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh(double now);
    void startTimer();
    void stopTimer();
    void tick();
    void layoutParts();
    void buttonClicked();

    Dependencies deps_;
    RenderProgressModel model_;
    RenderStripContext context_;
    RenderProgressModel::StripState shownState_ = RenderProgressModel::StripState::hidden();
    double displayed_ = 0;
    int lastRunID_ = -1;
    double lastTick_ = 0;
    int lastAnnouncedStep_ = -1;
    int announcements_ = 0;
    std::shared_ptr<platform::Cancellable> timer_;
    SpinnerArcView* spinner_;
    QWidget* checkIcon_;
    pelorin::ui::StyledLabel* title_;
    pelorin::ui::StyledLabel* detail_;
    pelorin::ui::StyledLabel* progress_;
    QPushButton* button_;
    QGraphicsOpacityEffect* fade_;
    QRectF track_;
};

} // namespace pelorin::preview::ui
