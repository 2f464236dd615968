#include "ui/FileDialogs.h"

#include "ui/PathText.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <system_error>
#include <vector>

namespace pelorin::ui {

namespace {
bool portalChooser = false;

// Qt's dialog lays itself out in a grid: the explanation goes in a row of its own above
// everything else, so that it is read before the folders and the name.
void showExplanation(QFileDialog* dialog, const QString& text) {
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) return;
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("explanation"))) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
        return;
    }
    if (text.isEmpty()) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    for (int row = grid->rowCount() - 1; row >= 0; --row) grid->setRowStretch(row + 1, grid->rowStretch(row));
    grid->setRowStretch(0, 0);
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("explanation"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, grid->columnCount());
}

void setModes(QFileDialog* dialog, Chooser::Kind kind) {
    switch (kind) {
    case Chooser::Kind::openFile:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Chooser::Kind::openFiles:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case Chooser::Kind::folder:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case Chooser::Kind::save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    }
}

} // namespace

void setDesktopFileChooser(bool inUse) { portalChooser = inUse; }

bool desktopFileChooser() { return portalChooser; }

Chooser& Chooser::proposingFolder(const std::filesystem::path& proposed) {
    std::error_code ec;
    if (std::filesystem::is_directory(proposed, ec)) {
        folder = proposed;
        name.clear();
    } else {
        folder = proposed.parent_path();
        name = pathString(proposed.filename());
    }
    return *this;
}

bool servedByDesktop(const Chooser& chooser) {
    return portalChooser && (chooser.kind == Chooser::Kind::save || chooser.folder.empty());
}

void prepareFileDialog(QFileDialog* dialog, const Chooser& chooser) {
    const bool desktop = servedByDesktop(chooser);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !desktop);
    setModes(dialog, chooser.kind);
    dialog->setWindowTitle(chooser.title);
    if (!chooser.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, chooser.acceptLabel);
    // The name is proposed inside the folder: the folder first.
    if (!chooser.folder.empty()) dialog->setDirectory(pathString(chooser.folder));
    if (!chooser.name.isEmpty()) dialog->selectFile(chooser.name);
    if (!desktop) showExplanation(dialog, chooser.explanation);
}

} // namespace pelorin::ui
