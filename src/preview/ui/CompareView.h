// The main window's image area: the photo and its enlargement split by a draggable divider,
// fitted or at a percentage of output pixels, with caption pills, placeholders while tiles render,
// the veil of a slow render, and the keys and pointer that move the divider and pan. The logic lives
// in preview::CompareModel; this widget answers its geometry, paints its draw plan and turns events
// into its operations.
//
// The view is the widget of a QScrollArea (placeIn), whose viewport is the clip view; Qt's origin is
// top-left like the model's. Main thread only; work reaches it through platform::asyncMain, so the
// application (or a test) installs the main executor on the Qt loop.
#pragma once
#include "preview/CompareDrawPlan.h"
#include "preview/CompareModel.h"
#include "ui/PillView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QScreen;
class QWindow;

namespace pelorin::preview::ui {

class CompareView : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        CompareModel::Dependencies model;
        // The display profile of a screen (X11's, else sRGB).
        std::function<DisplayConversion::DisplayProfile(const QScreen*)> displayProfile;
        // The desktop's reduce-motion setting, its engines, the shared AI runner, the machine.
        static Dependencies live();
    };

    explicit CompareView(QWidget* parent = nullptr);
    explicit CompareView(Dependencies dependencies, QWidget* parent = nullptr);
    ~CompareView() override;

    // Makes the view the scroll area's widget and follows its visible area.
    void placeIn(QScrollArea* scrollArea);

    CompareModel& model() { return *model_; }
    const CompareModel& model() const { return *model_; }

    void setEngine(std::shared_ptr<const engine::ResampleEngine> engine) { model_->setEngine(std::move(engine)); }
    void setScale(double scale) { model_->setScale(scale); }
    void setZoom(CompareZoom zoom) { model_->setZoom(zoom); }
    void setFit(bool fit) { model_->setFit(fit); }
    void setCompare(bool compare) { model_->setCompare(compare); }
    void setMethod(engine::ResampleMethod method) { model_->setMethod(method); }
    void setKeepProfile(bool keep) { model_->setKeepProfile(keep); }
    void setEstimateStrength(double strength) { model_->setEstimateStrength(strength); }
    RectF imageFrame() const { return model_->imageFrame(); }
    double zoomFactor() const { return model_->zoomFactor(); }
    SizeF desiredSize() const { return model_->desiredSize(); }
    void clipBoundsChanged() { model_->clipBoundsChanged(); }
    void cancelRendering() { model_->cancelRendering(); }
    void resumeRendering() { model_->resumeRendering(); }
    static QString captionText(CompareZoom zoom);
    // The desktop's reduce-motion setting, read each time it is asked.
    static bool reduceMotion();

    // Called at the end of every size update (the main window places its caption).
    std::function<void()> onViewChanged;
    // Called with every evaluation of the render run (the main window feeds the strip).
    std::function<void(const RenderProgressModel&, const RenderStripContext&)> onRenderProgress;

    pelorin::ui::PillView* leftPill() const { return leftPill_; }
    pelorin::ui::PillView* rightPill() const { return rightPill_; }
    pelorin::ui::PillView* veilNote() const { return veilNote_; }
    bool dragging() const { return dragging_; }
    bool panning() const { return panning_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* scrollArea() const;
    CompareModel::ViewHooks::Geometry geometryNow() const;
    bool pannable() const;
    void updateOverlays();
    void updateCursor(PointF at);
    void watchWindow();
    void screenChanged();
    void paintStep(QPainter& painter, const CompareDrawPlan::Step& step);
    void paintVeil(QPainter& painter, const CompareDrawPlan::Veil& veil);
    void paintDivider(QPainter& painter, const CompareDrawPlan::Divider& divider);
    // The image to draw for `image` into `target` points: at Fit its area-averaged copy when ready.
    SharedPreviewImage drawable(const SharedPreviewImage& image, const RectF& target, bool highQuality);

    Dependencies deps_;
    std::shared_ptr<CompareModel> model_;
    pelorin::ui::PillView* leftPill_;
    pelorin::ui::PillView* rightPill_;
    pelorin::ui::PillView* veilNote_;
    bool dragging_ = false;
    bool panning_ = false;
    QPointF panStart_;
    QPointF panOrigin_;
    QPointer<QWindow> watchedWindow_;
    double lastBacking_ = 0;
};

} // namespace pelorin::preview::ui
