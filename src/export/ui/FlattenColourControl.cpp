/*
 * Keeps one flatten colour in step between a text field and a colour well. Typed text is trimmed
 * and resolved through the colour policy, then either stored, shown in the well and reported
 * through onChange, or refused with the error line while the stored value stays. A picked colour
 * goes the other way: it becomes text, is stored and is written into the field.
 */
#include "export/ui/FlattenColourControl.h"

#include "engine/ColourPolicy.h"
#include "ui/ColorWell.h"
#include "ui/StyledText.h"
#include "ui/SystemColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace pelorin::exporting::ui {

namespace {

// Text that does not resolve gives white, so the well has a colour to start with whatever value
// the control is built on.
QColor wellColour(const std::string& text) {
    const auto srgb = engine::ColourPolicy::colourForFlattenColour(text);
    if (!srgb) return Qt::white;
    return QColor::fromRgbF(float(srgb->r), float(srgb->g), float(srgb->b));
}

// Spaces and tabs at both ends only (the field's own trimming, not Qt's wider whitespace set).
QString trimmed(const QString& text) {
    // For " #fff\t" start stops at 1 and end at 5, which leaves the four characters "#fff". In a
    // text of blanks alone start runs up to end, the second loop does nothing and the result is
    // empty.
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(start, end - start);
}

} // namespace

FlattenColourControl::FlattenColourControl(const QString& value, QWidget* parent) : QWidget(parent), value_(value) {
    field_ = new QLineEdit(value);
    field_->setPlaceholderText(QStringLiteral("white, black, or #RRGGBB"));
    field_->setFont(pelorin::ui::systemFont(12));
    field_->setFixedWidth(90);
    well_ = new pelorin::ui::ColorWell(wellColour(value.toStdString()));
    well_->setFixedSize(44, 24);
    error_ = new QLabel();
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(pelorin::ui::systemFont(11));
    QPalette palette = error_->palette();
    palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::red().resolve(this));
    error_->setPalette(palette);
    // Hidden explicitly, so showing the control later does not bring the empty label up with it.
    error_->hide();

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(well_);
    row->addWidget(field_);
    row->addStretch();
    // The well, field and label are made without a parent; putting them in this widget's layout
    // makes them its children, and they are deleted with it.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addLayout(row);
    stack->addWidget(error_);

    connect(field_, &QLineEdit::textEdited, this, &FlattenColourControl::textEdited);
    connect(well_, &pelorin::ui::ColorWell::colorPicked, this, &FlattenColourControl::colourPicked);
}

void FlattenColourControl::textEdited(const QString& text) {
    QString candidate = trimmed(text);
    // A cleared or blank field counts as white: value_ becomes "white" while the field itself
    // stays empty.
    if (candidate.isEmpty()) candidate = QStringLiteral("white");
    const auto srgb = engine::ColourPolicy::colourForFlattenColour(candidate.toStdString());
    if (!srgb) {
        // The error names what the user typed, trimmed (an empty field never gets here).
        error_->setText(QString::fromStdString(
            engine::ColourPolicyError::unresolvableFlattenColour(trimmed(text).toStdString()).errorDescription()));
        // The red follows the appearance the label is drawn under now.
        QPalette palette = error_->palette();
        palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::red().resolve(this));
        error_->setPalette(palette);
        error_->show();
        // The well shows no colour while the field holds none: never the colour of an earlier text.
        well_->setColor(QColor());
        showsError_ = true;
        return;
    }
    value_ = candidate;
    well_->setColor(QColor::fromRgbF(float(srgb->r), float(srgb->g), float(srgb->b)));
    error_->hide();
    showsError_ = false;
    // Runs last, so a callback that reads value() or showsError() finds the new state. The test is
    // needed because calling an empty std::function throws.
    if (onChange) onChange(value_);
}

void FlattenColourControl::colourPicked(const QColor& colour) {
    // A pick may arrive in another colour model such as HSV, so it is converted before its
    // channels are read. Alpha is not passed on.
    const QColor rgb = colour.toRgb();
    value_ = QString::fromStdString(
        engine::ColourPolicy::flattenColourFor(engine::SRGBColour{rgb.redF(), rgb.greenF(), rgb.blueF()}));
    // setText() does not emit QLineEdit's textEdited signal, so a pick does not run through
    // textEdited() as well and report twice.
    field_->setText(value_);
    error_->hide();
    showsError_ = false;
    if (onChange) onChange(value_);
}

} // namespace pelorin::exporting::ui
