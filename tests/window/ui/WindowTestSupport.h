// The document window under test: a loader and engine builder whose completions the test
// releases in any order, a clock it sets, small real engines, and the window's log lines.
#pragma once
#include "window/ui/DocumentWindow.h"

#include "engine/ResampleEngine.h"
#include "export/ui/ExportProgressWindow.h"
#include "testkit/Testkit.h"
#include "ui/ChooserAsks.h"
#include "ui/WindowTestKit.h"
#include "window/WindowTestPhotos.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelorin::window::ui::test {

// Types `name` into an open save panel and saves: selectFile alone does not reach the name field
// once the shown panel has given it the focus.
inline void saveAs(QFileDialog* panel, const QString& name) {
    panel->selectFile(name);
    if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->setText(name);
    QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
}

using pelorin::window::test::gradientSource;

inline TabSession::LoadedPhoto photo(const std::filesystem::path& path, int width = 64, int height = 48) {
    TabSession::LoadedPhoto p;
    p.source = gradientSource(path, width, height);
    p.engine = std::make_shared<const engine::ResampleEngine>(p.source, nullptr);
    p.identity = path.string() + "#test";
    return p;
}

struct Harness {
    struct Load {
        std::filesystem::path path;
        std::function<void(TabSession::LoadResult)> completion;
    };
    struct Build {
        engine::SourceImage source;
        std::function<void(TabSession::EngineResult)> completion;
    };
    std::vector<Load> loads;
    std::vector<Build> builds;
    std::vector<std::string> logLines;
    std::vector<std::filesystem::path> recent;
    double now = 100.0;
    std::uint64_t memory = 1ull << 40;
    bool reduceMotion = false;
    std::optional<subject::ForegroundSegmenter> segmenter; // absent: the shared network
    bool checkNetworkEarly = false;

    DocumentWindow::Dependencies dependencies() {
        DocumentWindow::Dependencies d;
        d.loader = [this](const std::filesystem::path& path, std::function<void(TabSession::LoadResult)> c) {
            loads.push_back({path, std::move(c)});
        };
        d.engineBuilder = [this](const engine::SourceImage& s, std::function<void(TabSession::EngineResult)> c) {
            builds.push_back({s, std::move(c)});
        };
        d.clock = [this] { return now; };
        d.physicalMemory = memory;
        d.noteRecentDocument = [this](const std::filesystem::path& p) { recent.push_back(p); };
        d.reduceMotion = [this] { return reduceMotion; };
        d.segmenter = segmenter;
        d.checkNetworkEarly = checkNetworkEarly;
        return d;
    }

    std::unique_ptr<DocumentWindow> make() {
        pelorin::ui::test::useQtMainQueue();
        auto window = std::make_unique<DocumentWindow>(dependencies());
        window->session().tabsLog = [this](const std::string& line) { logLines.push_back(line); };
        return window;
    }

    // Completes the load of `name` (the latest one requested for it) with a photo, an error, or
    // what the real decoder makes of the file.
    void finish(const std::string& name, int width = 64, int height = 48) {
        complete(name, [&](const std::filesystem::path& path) { return photo(path, width, height); });
    }
    void fail(const std::string& name, std::exception_ptr error) {
        complete(name, [&](const std::filesystem::path&) { return TabSession::LoadResult(error); });
    }
    void decode(const std::string& name) {
        complete(name, [](const std::filesystem::path& path) { return TabSession::decode(path); });
    }
    void complete(const std::string& name,
                  const std::function<TabSession::LoadResult(const std::filesystem::path&)>& result) {
        for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
            if (it->path.filename() == name && it->completion) {
                auto c = std::move(it->completion);
                it->completion = nullptr;
                c(result(it->path));
                return;
            }
        }
        ADD_FAILURE() << "no load pending for " << name;
    }
    int loadsOf(const std::string& name) const {
        int n = 0;
        for (const auto& l : loads) n += l.path.filename() == name;
        return n;
    }
};

// Holds a background step (a clock or hook it calls) until released, so a test can act while the
// work is running. Released at the latest when the gate goes.
struct Gate {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { release(); }
    static void wait(State& state) {
        std::unique_lock lock(state.mutex);
        state.entered = true;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return state.released; });
    }
    // A step, and a clock, that wait at the gate first.
    std::function<void()> hold() const {
        return [state = state] { wait(*state); };
    }
    std::function<std::chrono::system_clock::time_point()> clock() const {
        return [state = state] {
            wait(*state);
            return std::chrono::system_clock::now();
        };
    }
    bool hasEntered() const {
        std::lock_guard lock(state->mutex);
        return state->entered;
    }
    void release() const {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
};

// The export's progress sheet on screen (the subject check's sheet is one too, and not it), or null.
inline exporting::ui::ExportProgressWindow* exportProgressSheet() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<exporting::ui::ExportProgressWindow*>(widget);
            p && p->isVisible() && p->objectName() != "subjectCheckSheet")
            return p;
    return nullptr;
}

inline std::string nameOfActive(const DocumentWindow& w) {
    auto d = w.session().activeDocument();
    return d ? d->path.filename().string() : "";
}

} // namespace pelorin::window::ui::test
