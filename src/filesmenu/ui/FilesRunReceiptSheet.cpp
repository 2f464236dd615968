#include "filesmenu/ui/FilesRunReceiptSheet.h"

#include "filesmenu/FilesRunSummaryFormatter.h"
#include "ui/DialogLifetime.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::filesmenu::ui {

namespace {

// A wrapped label of a fixed width is as tall as its text at that width: the size hint of a
// child guesses another width and cut the last line off.
void fitHeight(QLabel* label) {
    label->ensurePolished();
    label->setMinimumHeight(label->heightForWidth(label->width()));
}

} // namespace

QDialog* FilesRunReceiptSheet::present(QWidget* window, const FilesRunReceipt& receipt) {
    QDialog* sheet = pelorin::ui::sheetWindow(420, window);
    sheet->setObjectName("filesRunReceiptSheet");
    sheet->setWindowTitle(QString::fromStdString(receipt.itemTitle));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    pelorin::ui::markInformational(sheet);
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // The run named in the text: the window title is all there is of it where no window manager
    // draws a title bar, and two runs' sheets say alike "1 file exported."
    auto* title = new QLabel(QString::fromStdString(receipt.itemTitle));
    title->setObjectName("title");
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(pelorin::ui::systemFont(13, QFont::DemiBold));
    title->setFixedWidth(340);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fitHeight(title);
    auto* body = new QLabel(QString::fromStdString(FilesRunSummaryFormatter::body(receipt.summary())));
    body->setObjectName("body");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setFont(pelorin::ui::systemFont(13));
    body->setFixedWidth(340);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fitHeight(body);
    // What "See receipt." points at: why items failed, or why the run never ran.
    QLabel* reasons = nullptr;
    if (!receipt.reasons.empty()) {
        QStringList lines;
        for (std::size_t i = 0; i < receipt.reasons.size() && i < std::size_t(shownReasons); ++i)
            lines << QString::fromStdString(receipt.reasons[i]);
        if (receipt.reasons.size() > std::size_t(shownReasons))
            lines << QStringLiteral("…and %1 more.").arg(receipt.reasons.size() - shownReasons);
        reasons = new QLabel(lines.join(QLatin1Char('\n')));
        reasons->setObjectName("reasons");
        reasons->setTextFormat(Qt::PlainText);
        reasons->setWordWrap(true);
        reasons->setFont(pelorin::ui::systemFont(11));
        reasons->setForegroundRole(QPalette::PlaceholderText);
        reasons->setFixedWidth(340);
        reasons->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fitHeight(reasons);
    }
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName("close");
    close->setDefault(true);
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addWidget(body, 0, Qt::AlignLeft);
    if (reasons) layout->addWidget(reasons, 0, Qt::AlignLeft);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    // A long summary scrolls; Close stays in view under it.
    auto* footer = new QWidget();
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(close);
    row->addStretch();
    pelorin::ui::pin(stack, sheet, footer);
    sheet->open();
    return sheet;
}

} // namespace pelorin::filesmenu::ui
