#include "ui/FileDialogs.h"

#include "ui/PathText.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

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

// A folder chooser that takes a folder not made yet. Qt's own dialog greys its accept button for
// a name it cannot find and refuses it on accept; this one lets the button be pressed for a new
// name inside a folder that exists and answers that name as it stands, making nothing.
class NewFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        if (!namesNewFolder()) return QFileDialog::accept();
        // What Qt's accept tells of a folder it found.
        const QStringList files = selectedFiles();
        emit filesSelected(files);
        emit fileSelected(files.first());
        QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        // The button is Qt's, made with the dialog's widgets; the desktop's chooser has none.
        if (choose_) return;
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        choose_ = buttons && buttons->isVisibleTo(this) ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!choose_) return;
        choose_->installEventFilter(this);
        if (namesNewFolder()) choose_->setEnabled(true);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled() && namesNewFolder()) {
            // After Qt's own update, which greyed it.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (choose_ && namesNewFolder()) choose_->setEnabled(true);
                },
                Qt::QueuedConnection);
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // Only in Qt's own dialog: Qt takes the desktop's chooser's answer as it stands.
    bool namesNewFolder() const {
        if (!choose_) return false;
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return false;
        const QFileInfo chosen(files.first());
        return !chosen.fileName().isEmpty() && !chosen.exists() && chosen.dir().exists();
    }

    QPointer<QPushButton> choose_;
};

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

QFileDialog* fileDialog(QWidget* parent, const Chooser& chooser) {
    auto* dialog = chooser.newFolder && chooser.kind == Chooser::Kind::folder ? new NewFolderDialog(parent)
                                                                              : new QFileDialog(parent);
    prepareFileDialog(dialog, chooser);
    return dialog;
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
