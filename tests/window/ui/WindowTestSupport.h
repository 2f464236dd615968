// The document window under test: a loader and engine builder whose completions the test
// releases in any order, a clock it sets, small real engines, and the window's log lines.
#pragma once
#include "window/ui/MainWindowController.h"

#include "engine/ResampleEngine.h"
#include "testkit/Testkit.h"
#include "ui/WindowTestKit.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::window::ui::test {

inline engine::SourceImage gradientSource(const std::filesystem::path& path, int width, int height) {
    auto image = engine::PixelImage::create(width, height, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = image.row(y) + static_cast<std::size_t>(x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
            p[2] = 0x80;
        }
    engine::SourceImage source;
    source.path = path;
    source.image = std::make_shared<const engine::PixelImage>(std::move(image));
    return source;
}

inline MainWindowController::LoadedPhoto photo(const std::filesystem::path& path, int width = 64, int height = 48) {
    MainWindowController::LoadedPhoto p;
    p.source = gradientSource(path, width, height);
    p.engine = std::make_shared<const engine::ResampleEngine>(p.source, nullptr);
    p.identity = path.string() + "#test";
    return p;
}

struct Harness {
    struct Load {
        std::filesystem::path path;
        std::function<void(MainWindowController::LoadResult)> completion;
    };
    struct Build {
        engine::SourceImage source;
        std::function<void(MainWindowController::EngineResult)> completion;
    };
    std::vector<Load> loads;
    std::vector<Build> builds;
    std::vector<std::string> logLines;
    std::vector<std::filesystem::path> recent;
    double now = 100.0;
    std::uint64_t memory = 1ull << 40;

    MainWindowController::Dependencies dependencies() {
        MainWindowController::Dependencies d;
        d.loader = [this](const std::filesystem::path& path, std::function<void(MainWindowController::LoadResult)> c) {
            loads.push_back({path, std::move(c)});
        };
        d.engineBuilder = [this](const engine::SourceImage& s, std::function<void(MainWindowController::EngineResult)> c) {
            builds.push_back({s, std::move(c)});
        };
        d.clock = [this] { return now; };
        d.physicalMemory = memory;
        d.noteRecentDocument = [this](const std::filesystem::path& p) { recent.push_back(p); };
        return d;
    }

    std::unique_ptr<MainWindowController> make() {
        pelorin::ui::test::useQtMainQueue();
        auto window = std::make_unique<MainWindowController>(dependencies());
        window->tabsLog = [this](const std::string& line) { logLines.push_back(line); };
        return window;
    }

    // Completes the load of `name` (the latest one requested for it) with a photo or an error.
    void finish(const std::string& name, int width = 64, int height = 48) {
        for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
            if (it->path.filename() == name && it->completion) {
                auto c = std::move(it->completion);
                it->completion = nullptr;
                c(photo(it->path, width, height));
                return;
            }
        }
        ADD_FAILURE() << "no load pending for " << name;
    }
    void fail(const std::string& name, std::exception_ptr error) {
        for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
            if (it->path.filename() == name && it->completion) {
                auto c = std::move(it->completion);
                it->completion = nullptr;
                c(error);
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

inline std::string nameOfActive(const MainWindowController& w) {
    auto d = w.activeDocument();
    return d ? d->path.filename().string() : "";
}

} // namespace pelorin::window::ui::test
