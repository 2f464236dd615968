// The document window's content view and drop target: photos dropped anywhere on the window that
// no other view takes arrive here. Local files only; anything else in a drag is ignored.
#pragma once
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QMimeData;

namespace pelorin::window::ui {

class DropView : public QWidget {
    Q_OBJECT
public:
    explicit DropView(QWidget* parent = nullptr);

    std::function<void(const std::vector<std::filesystem::path>&)> onDrop;

    // The local files of a drag, in order (paths keep their bytes).
    static std::vector<std::filesystem::path> paths(const QMimeData* data);
    // Refuses an empty list; otherwise hands it to onDrop (when set) and accepts.
    bool receive(const std::vector<std::filesystem::path>& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace pelorin::window::ui
