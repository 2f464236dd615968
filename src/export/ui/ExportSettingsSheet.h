// The export settings sheet: JPEG quality and size limit, WebP mode, quality and effort, and the
// colour and metadata policy with the flatten colour, shown per output format.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/ExportFormat.h"
#include "engine/JPEGOptions.h"
#include "engine/WebPOptions.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

namespace pelorin::exporting::ui {

// Edits working copies of the three records; Save hands them to `apply` after the sheet closed,
// every other way of closing (Cancel, Escape, the parent closing) is Cancel and calls nothing.
// Controls carry object names for tests ("jpegQuality", "floor", "limit", "megabytes", …).
// Main thread only.
struct ExportSettingsSheet {
    ExportSettingsSheet() = delete;

    using Apply = std::function<void(const engine::JPEGOptions&, const engine::WebPEncoder::WebPOptions&,
                                     const engine::ColourPolicy&)>;

    static const QString& webpLosslessNote();
    static const QString& subsamplingNote();

    // Builds the sheet window-modal on `parent` and returns it at once (open, not exec).
    static QDialog* present(QWidget* parent, engine::ExportFormat format, const engine::JPEGOptions& jpeg,
                            const engine::WebPEncoder::WebPOptions& webp, const engine::ColourPolicy& colour,
                            Apply apply);

    // The field's text for a byte cap: megabytes with two decimals, "2.0" without a cap. The
    // decimal point is a point whatever the locale.
    static QString megabytesText(std::optional<long long> maxBytes);

    // The cap a field text asks for, or the sentence that refuses it. The whole text must be a
    // decimal number with a point (no spaces); 0 bytes after rounding is refused like 0.
    struct ByteCap {
        std::optional<long long> bytes;
        QString error; // empty when bytes holds the cap
    };
    static ByteCap byteCap(const QString& text);
};

} // namespace pelorin::exporting::ui
