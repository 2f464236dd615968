/*
 * Turns a drag's URLs into local paths and takes the drag only when at least one results. Enter,
 * move and drop run the same filter, and the dropped list goes through receive() to onDrop.
 */
#include "window/ui/DropView.h"

#include "ui/PathText.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace pelorin::window::ui {

DropView::DropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

std::vector<std::filesystem::path> DropView::paths(const QMimeData* data) {
    std::vector<std::filesystem::path> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls()) {
        // A URL that gives no path is skipped without refusing the rest: one web link and two
        // local files give two paths.
        if (auto path = pelorin::ui::localFilePath(url)) out.push_back(std::move(*path));
    }
    return out;
}

bool DropView::receive(const std::vector<std::filesystem::path>& list) {
    if (list.empty()) return false;
    if (onDrop) onDrop(list);
    return true;
}

void DropView::dragEnterEvent(QDragEnterEvent* event) {
    if (paths(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    // Copy replaces whatever action the source proposed; after a move, the source could delete its
    // originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropView::dragMoveEvent(QDragMoveEvent* event) {
    if (paths(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropView::dropEvent(QDropEvent* event) {
    if (receive(paths(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace pelorin::window::ui
