// What a file chooser asks, as its user meets it in Qt's own dialog: the title bar, the
// explanation read before anything else (above the folders), the folder it shows, the name in
// its name field and its accept button. Read from a shown dialog; compared case by case.
#pragma once
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <filesystem>
#include <ostream>
#include <string>

namespace pelorin::ui::test {

struct ChooserAsks {
    std::string title;
    // Empty when no explanation is shown above the folders.
    std::string explanation;
    std::string folder;
    std::string name;
    std::string acceptLabel;
    bool operator==(const ChooserAsks&) const = default;
};

inline void PrintTo(const ChooserAsks& a, std::ostream* os) {
    *os << "{title “" << a.title << "”, explanation “" << a.explanation << "”, folder “" << a.folder << "”, name “"
        << a.name << "”, accept “" << a.acceptLabel << "”}";
}

// A folder as the dialog reports it.
inline std::string shownFolder(const std::filesystem::path& folder) {
    return QDir(QString::fromStdString(folder.string())).absolutePath().toStdString();
}

// `withFolder` false leaves the folder out, for a chooser that proposes none (Qt's own then opens
// at the Pictures folder or home: FileDialogsTest and FilesSetupControlsTest check that).
inline ChooserAsks asks(QFileDialog* dialog, bool withFolder = true) {
    ChooserAsks a;
    a.title = dialog->windowTitle().toStdString();
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("explanation"));
    const auto* folders = dialog->findChild<QWidget*>(QStringLiteral("lookInCombo"));
    if (label && folders && label->isVisible() &&
        label->mapTo(dialog, QPoint(0, 0)).y() < folders->mapTo(dialog, QPoint(0, 0)).y())
        a.explanation = label->text().toStdString();
    if (withFolder) a.folder = dialog->directory().absolutePath().toStdString();
    if (const auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        a.name = field->text().toStdString();
    a.acceptLabel = dialog->labelText(QFileDialog::Accept).remove(QLatin1Char('&')).toStdString();
    return a;
}

} // namespace pelorin::ui::test
