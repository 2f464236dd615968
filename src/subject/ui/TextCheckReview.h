// The text check on screen: the side-by-side review of flagged text regions (the crop of the
// upright source beside the crop of the decoded export) and the review alert that carries it.
#pragma once
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Image.h"
#include "subject/Geometry.h"
#include "subject/TextCheck.h"

class QDialog;
class QScrollArea;
class QWidget;

namespace pelorin::subject::ui {

// Main thread only: everything here makes widgets. The images are uprighted and decoded on a
// thread of their own (once per view, not per region) and shown when ready.
namespace TextCheckReview {

enum class Side { source, exported };

// Layout of the review, in Qt's pixels from the top-left corner.
inline constexpr int viewWidth = 580, viewHeight = 340;
inline constexpr int documentWidth = 560, rowHeight = 280, minimumDocumentHeight = 320;
inline constexpr int sourcePanelX = 8, exportPanelX = 288, panelWidth = 264;

const QString& sourceTitle();
const QString& exportTitle();
const QString& noCounterpart();
const QString& transcriptNotRecorded();
const QString& reviewMessage();
const QString& reviewInformative();
const QString& acknowledgeButton();

// max(rowHeight × regions, minimumDocumentHeight).
int documentHeight(std::size_t regions);

// The box a panel shows (a plain region's own box on both sides) and its text, with the
// wording for a side that has no counterpart or whose transcript the receipt did not keep.
std::optional<Rect> panelBox(const TextCheck::TextRegion& region, Side side);
QString panelText(const TextCheck::TextRegion& region, Side side);

// The pixels cut out around a normalised box (origin bottom-left) of an image of `size`: the
// box grown by 12 pixels on every side, kept inside the image, rounded outward. The whole image
// when that leaves nothing.
QRect reviewCrop(QSize size, const Rect& box);

// The review: a 580 × 340 scroll view whose 560-wide document holds one 280-high row per region,
// first at the top, each with a "Source" and a "Decoded export" panel (title, crop, selectable
// wrapping text). `source` is the file's image as stored (null when there is none); it is shown
// upright. The export is decoded from `exportPath`; either image may be missing. Texts are plain.
// The view opens at once with its titles and texts; the crops (or "No corresponding text
// detected" for an image that could not be had) follow, and its property "imagesShown" turns true.
QScrollArea* comparisonView(std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                            const std::filesystem::path& exportPath, const std::vector<TextCheck::TextRegion>& regions);

// The review alert, built and not shown: a warning with "Possible text change - review", the
// informative sentence, the comparison view below it and the button "Acknowledge — not a
// preservation check" (the default; Escape and the window manager's close answer it too), then
// `moreButtons` in order (a paused batch's "Stop"; named "moreButton0", …).
QDialog* reviewAlert(std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                     const std::filesystem::path& exportPath, const std::vector<TextCheck::TextRegion>& regions,
                     QWidget* parent = nullptr, const QStringList& moreButtons = {});

// Runs the review alert modally (window-modal on a parent, application-modal without) when there
// are regions; nothing at all when there are none. Answers the button chosen: 0 for the
// acknowledgement (and Escape, the close, nothing shown, an alert taken away with its parent),
// n for the n-th of `moreButtons`.
int presentTextReview(const std::vector<TextCheck::TextRegion>& regions,
                      std::shared_ptr<const engine::PixelImage> source, std::uint32_t orientation,
                      const std::filesystem::path& exportPath, QWidget* parent = nullptr,
                      const QStringList& moreButtons = {});

} // namespace TextCheckReview

} // namespace pelorin::subject::ui
