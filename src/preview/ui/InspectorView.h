// The main window's side panel: size (a quick factor or an exact size), method with its AI-detail
// strength, output format, keep-profile and strip-GPS, the settings and canvas buttons, the output
// size with an estimated file size and any size problem, and the export button. It keeps no
// settings of its own: the owner shows a document through the setters and hears every user change
// through nine callbacks; a setter never calls one.
//
// This is the widget preview::ui::InspectorView; the text of a size value stays the one
// preview::InspectorView::formattedSizeValue. Main thread only.
#pragma once
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/SourceImage.h"
#include "preview/InspectorSummary.h"
#include "subject/CanvasRecords.h"
#include "ui/SegmentedControl.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;

namespace pelorin::preview::ui {

class InspectorView : public QWidget {
    Q_OBJECT
public:
    explicit InspectorView(QWidget* parent = nullptr);

    // ---- callbacks (user actions only)
    std::function<void()> onSizeChanged;
    std::function<void(std::optional<engine::ExportFormat>)> onFormat;
    std::function<void(bool)> onKeepProfile;
    std::function<void(bool)> onStripGPS;
    std::function<void()> onSettings;
    std::function<void()> onCanvas;
    std::function<void(engine::ResampleMethod)> onMethod;
    std::function<void(double)> onEstimateStrength;
    std::function<void()> onExport;

    // ---- setters (no callback)
    void setSize(engine::SizeMode mode, double value, double boxWidth, double boxHeight);
    void setMethod(engine::ResampleMethod method);
    void setEstimateStrength(double strength);
    void selectFormat(std::optional<engine::ExportFormat> format);
    void updateSettingsButtonTitle();
    void updateCanvasButtonTitle(const std::optional<subject::Canvas>& canvas);
    void setKeepProfile(bool on);
    void setStripGPS(bool on);
    // Recomputes the output line, the size problem and the keep-profile box for the photo.
    void refresh(const engine::SourceImage* source, bool sixteenBit);
    // Enables or disables every control but the canvas button; Export only with a valid size;
    // keep-profile stays off for a photo that is not RGB. (QWidget::setEnabled would reach the
    // canvas button too.)
    void setControlsEnabled(bool enabled);

    // ---- getters
    engine::SizeMode sizeMode() const;
    double sizeValue() const;
    double boxWidth() const;
    double boxHeight() const;
    engine::ResampleMethod method() const;
    double estimateStrength() const;
    std::optional<engine::ExportFormat> selectedFormat() const;
    engine::ExportFormat format() const;
    bool sizeIsValid() const { return sizeIsValid_; }
    bool keepProfile() const;
    bool stripGPS() const;

    // ---- the controls (the owner makes Export the window's default; tests drive them)
    QButtonGroup* methodControl() const { return methodControl_->group(); }
    QButtonGroup* scaleControl() const { return scaleControl_->group(); }
    QComboBox* exactSizePopup() const { return exactSizePopup_; }
    QComboBox* formatPopup() const { return formatPopup_; }
    QSlider* estimateStrengthSlider() const { return strengthSlider_; }
    QLabel* estimateStrengthValue() const { return strengthValue_; }
    QWidget* estimateStrengthBlock() const { return strengthBlock_; }
    QLabel* estimateSettings() const { return estimateSettings_; }
    QLabel* methodNote() const { return methodNote_; }
    QLabel* sizeExplanation() const { return sizeExplanation_; }
    QWidget* sizeValueRow() const { return sizeValueRow_; }
    QLineEdit* sizeValueField() const { return sizeValueField_; }
    QLabel* sizeUnitLabel() const { return sizeUnitLabel_; }
    QWidget* boxRow() const { return boxRow_; }
    QLineEdit* boxWidthField() const { return boxWidthField_; }
    QLineEdit* boxHeightField() const { return boxHeightField_; }
    QLabel* boxNote() const { return boxNote_; }
    QLabel* dimsLabel() const { return dimsLabel_; }
    QLabel* exceptionLabel() const { return exceptionLabel_; }
    QCheckBox* keepProfileCheck() const { return keepProfileCheck_; }
    QCheckBox* stripGPSCheck() const { return stripGPSCheck_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QPushButton* canvasButton() const { return canvasButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    // The colour the size problem is shown in now.
    QColor exceptionColour() const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void applyColours();
    void updateSizeVisibility();
    void scaleChanged(int index);
    void exactSizeChanged();
    void finishSizeModeChange(engine::SizeMode mode);
    void methodChanged(int index);
    void strengthFromUser();
    void formatChanged();
    void selectQuickSegment(int index);

    bool sizeIsValid_ = true;
    engine::SizeMode previousMode_ = engine::SizeMode::x4;
    engine::SizeMode lastQuickMode_ = engine::SizeMode::x4;
    std::optional<std::filesystem::path> sourcePath_;
    bool keepProfileAllowed_ = true;
    bool pendingSliderAction_ = false;
    std::optional<InspectorSummary::Tone> exceptionTone_;

    pelorin::ui::SegmentedControl* methodControl_;
    QLabel* methodNote_;
    QWidget* strengthBlock_;
    QLabel* strengthTitle_;
    QLabel* strengthValue_;
    QSlider* strengthSlider_;
    QLabel* strengthNote_;
    QLabel* estimateSettings_;
    pelorin::ui::SegmentedControl* scaleControl_;
    QComboBox* exactSizePopup_;
    QLabel* sizeExplanation_;
    QWidget* sizeValueRow_;
    QLineEdit* sizeValueField_;
    QLabel* sizeUnitLabel_;
    QWidget* boxRow_;
    QLineEdit* boxWidthField_;
    QLabel* boxTimesLabel_;
    QLineEdit* boxHeightField_;
    QLabel* boxUnitLabel_;
    QLabel* boxNote_;
    QLabel* dimsLabel_;
    QLabel* exceptionLabel_;
    QComboBox* formatPopup_;
    QCheckBox* keepProfileCheck_;
    QCheckBox* stripGPSCheck_;
    QPushButton* settingsButton_;
    QPushButton* canvasButton_;
    QPushButton* exportButton_;
    QScrollArea* scroll_;
    QWidget* edgeHairline_;
    std::vector<QLabel*> sectionTitles_;
    std::vector<QLabel*> secondaryLabels_;
};

} // namespace pelorin::preview::ui
