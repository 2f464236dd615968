#include "ui/TextLabel.h"

#include "ui/StyledText.h"

#include <QLabel>

#include <algorithm>

namespace pelorin::ui {

namespace {

// A label wrapping at a fixed width. A layout asks a wrapped label for its height at the width the
// layout has (QLabel answers for that width, not its own, and a wider column means fewer lines),
// and some ask only for its least size (one line, for QLabel): both get the height of its lines.
class WrappedLabel : public QLabel {
public:
    WrappedLabel(const QString& text, int width) : QLabel(text) {
        setWordWrap(true);
        setFixedWidth(width);
    }
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(std::clamp(width, minimumWidth(), maximumWidth()));
    }
    QSize minimumSizeHint() const override { return {minimumWidth(), heightForWidth(minimumWidth())}; }
};

} // namespace

QLabel* textLabel(const QString& text, const TextStyle& style) {
    QLabel* label = style.width > 0 ? new WrappedLabel(text, style.width) : new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(style.points, style.weight));
    if (style.secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace pelorin::ui
