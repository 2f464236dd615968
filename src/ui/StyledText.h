// Short styled texts (runs of font and colour) and the single-line label that draws them.
#pragma once
#include "ui/AppColors.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace pelorin::ui {

// A run's colour is a palette colour, so it resolves under the appearance it is drawn in.
struct TextRun {
    QString text;
    std::optional<QFont> font;
    std::optional<AppColor> color;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};
using StyledText = std::vector<TextRun>;

QString plainText(const StyledText& text);
// Runs without a font get `font`, runs without a colour get `color`; other attributes stay.
StyledText withDefaults(StyledText text, const QFont& font, const AppColor& color);
// Drawn width of the text in one line (runs without a font use `fallback`).
qreal drawnWidth(const StyledText& text, const QFont& fallback);

// The application font at a size given in the 13-point scale the designs use (13 = the
// application font's own size), with the given weight.
QFont systemFont(qreal designPoints, QFont::Weight weight = QFont::Normal);

// A button or check box title shown as written: Qt reads "&" in those titles as the marker of
// a keyboard mnemonic ("JPEG & Colour" would show "JPEG _Colour"); each one is doubled.
QString literalTitle(const QString& text);

// One line of styled text, drawn as plain text (never interpreted as markup), clipped, not
// elided. Its preferred width is the text's drawn width rounded up.
class StyledLabel : public QWidget {
    Q_OBJECT
public:
    explicit StyledLabel(QWidget* parent = nullptr);
    void setStyledText(StyledText text);
    const StyledText& styledText() const { return text_; }
    // Colour for runs without one, and font for runs without one.
    void setDefaultColor(const AppColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StyledText text_;
    std::optional<AppColor> defaultColor_;
};

} // namespace pelorin::ui
