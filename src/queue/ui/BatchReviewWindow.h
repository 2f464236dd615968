// The one read-only text window of batch summaries and receipt reviews.
#pragma once
#include "engine/SourceImage.h"
#include "subject/TextCheck.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace pelorin::queue::ui {

// One shared window (made on first use, never released): show(title, lines) puts the lines in a
// wrapping plain-text view; showReceipt(output) reviews an output's receipt, with the source and
// output crops of flagged text when the receipt and both files still match. Every text is plain.
// Each window has a Close button, its default: Return and Enter close it, as Escape does. A finished job's summary
// (showSummary) never replaces one still on screen: it takes a window of its own. Main thread only.
class BatchReviewWindow {
public:
    // The side-by-side crops of flagged text regions (the subject tools' comparison view), wired by
    // the application; without it a receipt review shows its text alone.
    using ComparisonView = std::function<QWidget*(const engine::SourceImage& source, std::uint32_t orientation,
                                                  const std::filesystem::path& exported,
                                                  const std::vector<subject::TextCheck::TextRegion>& regions)>;

    static BatchReviewWindow& shared();
    static void setComparisonView(ComparisonView view);

    static const QString& receiptNote();
    static const QString& mismatchWarning();
    static const QString& sourceChangedWarning();

    // The lines joined with a blank line between them; the window centred and brought to the front.
    void show(const QString& title, const std::vector<std::string>& lines);
    // Nothing at all when the output has no readable receipt.
    void showReceipt(const std::filesystem::path& output);
    // A finished job's summary: in the shared window when it is closed, else in the first closed
    // window of the ones made for summaries before, else in a new one; it never opens where another
    // window stands (the window placement's rule). Returns its window.
    static BatchReviewWindow& showSummary(const QString& title, const std::vector<std::string>& lines);

    QWidget* window() const { return window_; }
    QWidget* closeButton() const { return close_; }
    QPlainTextEdit* text() const { return text_; }
    QScrollArea* scroll() const { return scroll_; }
    // The comparison view of the last receipt review, while it is shown.
    QWidget* comparison() const { return comparison_; }

    BatchReviewWindow();
    ~BatchReviewWindow();
    BatchReviewWindow(const BatchReviewWindow&) = delete;
    BatchReviewWindow& operator=(const BatchReviewWindow&) = delete;

private:
    void prepend(const QString& warning);

    QWidget* window_;
    QScrollArea* scroll_;
    QPlainTextEdit* text_;
    QWidget* close_;
    QPointer<QWidget> comparison_;
};

} // namespace pelorin::queue::ui
