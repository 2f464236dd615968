// The subject checks' notices on screen: the default presenter (a warning with one "Continue"),
// the outcome of a finished text check, and the landed quality and text notices given this
// presenter and the review alert. Callers that only inform (the window's export, the batch
// advisories) use these; nothing here answers anything back.
#pragma once
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "subject/QualityFlags.h"
#include "subject/StepAvailability.h"
#include "subject/TextCheck.h"

class QMessageBox;
class QWidget;

namespace pelorin::subject::ui {

// Main thread only: every function makes widgets and runs them modally, returning when answered.
namespace NoticeAlerts {

const QString& continueButton();
const QString& textUnavailableTitle(); // "Text check unavailable"

// The notice, built and not shown: warning icon, `title` as its message, `message` as its plain
// informative text, one button "Continue" (the default; Escape and closing answer it too).
QMessageBox* notice(const std::string& title, const std::string& message, QWidget* parent = nullptr);

// Brings the application forward and runs the notice: window-modal on a parent, application-modal
// without one.
void show(const std::string& title, const std::string& message, QWidget* parent = nullptr);

// show() without a parent, as a presenter of the checks.
TextCheck::Presenter defaultPresenter();

// A reason → "Text check unavailable" with it; otherwise the review alert when there are regions
// (absent counts as none); nothing when there are none.
void presentTextOutcome(const TextCheck::TextCheckOutcome& outcome, std::shared_ptr<const engine::PixelImage> source,
                        std::uint32_t sourceOrientation, const std::filesystem::path& exportPath,
                        QWidget* parent = nullptr);

// "Possible blur or clipping" when there are flags.
void presentQualityAdvisory(const std::optional<std::vector<QualityFlags::QualityFlag>>& flags,
                            QWidget* parent = nullptr);

// The quality preflight: "Subject quality preflight" when the check is unavailable, else the
// flags of the upright source.
void presentQualityPreflightIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                     const CheckAvailability& availability, QWidget* parent = nullptr,
                                     const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// The text check of a written file with its notices and, for differing regions, the review.
void presentTextReviewIfNeeded(std::shared_ptr<const engine::PixelImage> source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
                               QWidget* parent = nullptr, const TextCheck::TextCheckServices& services = {});

} // namespace NoticeAlerts

} // namespace pelorin::subject::ui
