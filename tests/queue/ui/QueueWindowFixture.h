// A queue window over a real export controller whose queue file the test writes first.
#pragma once
#include "export/ExportOptionsSnapshot.h"
#include "export/PipelineHarness.h"
#include "export/ui/ExportQueueWindow.h"
#include "platform/Clock.h"
#include "queue/BatchAdvisories.h"
#include "ui/WindowTestKit.h"

#include <QPushButton>
#include <QTableView>

namespace pelorin::queue::ui {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;
using exporting::ui::ExportQueueWindow;

struct QueueWindowFixture {
    pipelinetest::Harness h;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    int controllerCalls = 0; // one per reload
    int receiptReads = 0;
    std::vector<fs::path> reviewed;
    std::unique_ptr<ExportQueueWindow> window;

    QueueWindowFixture() { test::useQtMainQueue(); }

    // The store as the program makes it, with a fixed clock for moved-aside names.
    std::shared_ptr<ExportQueueStore> openStore() {
        fs::create_directories(h.queueFile().parent_path());
        return std::make_shared<ExportQueueStore>(h.queueFile(), [] { return 1700000000LL; });
    }

    // Opens the controller on the queue file as it now is, then the window over it.
    ExportQueueWindow& open() {
        h.store = openStore();
        h.ledger = std::make_shared<exporting::ExportOperationLedger>(h.ledgerFolder());
        h.controller = std::make_unique<exporting::ExportController>(h.store, h.ledger, h.deps);
        ExportQueueWindow::Environment environment;
        environment.controller = [this]() -> exporting::ExportController& {
            ++controllerCalls;
            return *h.controller;
        };
        environment.scheduler = clock;
        environment.receipt = [this](const fs::path& output) {
            ++receiptReads;
            return BatchAdvisories::receipt(output);
        };
        environment.showReceipt = [this](const fs::path& output) { reviewed.push_back(output); };
        window = std::make_unique<ExportQueueWindow>(environment);
        return *window;
    }

    // A job written straight into the queue file (before the controller opens it).
    // `runOutput`: the job writes that output of a run of several (1 of 2: {1, 2}).
    PersistedExportJob writeJob(const std::vector<fs::path>& sources,
                                const std::optional<std::vector<fs::path>>& assigned = std::nullopt,
                                const std::optional<std::pair<long long, long long>>& runOutput = std::nullopt) {
        for (const fs::path& source : sources)
            if (!fs::exists(source)) testkit::writePng(source, {.width = 16, .height = 12});
        auto store = openStore();
        return store->enqueue(sources, exporting::snapshot(pipelinetest::exactX2()), false, false, std::nullopt,
                              assigned, std::nullopt, runOutput);
    }
    void mark(const PersistedExportJob& job, std::size_t index, ExportQueueItemState state,
              std::optional<fs::path> output = std::nullopt, std::optional<std::string> error = std::nullopt) {
        auto store = openStore();
        store->mark(job.id, job.items[index].id, state, output, error);
    }
    // A run of two outputs over two photos, as after a try: the first photo went (`gone` is its
    // row's error in each output), the second's row completed in Output 1 and waits in Output 2.
    // `web` and `print` are the files of Output 1 and Output 2, photo by photo.
    void writeTriedRun(const std::vector<fs::path>& photos, const std::vector<fs::path>& web,
                       const std::vector<fs::path>& print, const std::string& gone) {
        const auto first = writeJob(photos, web, std::pair(1LL, 2LL));
        const auto second = writeJob(photos, print, std::pair(2LL, 2LL));
        mark(first, 0, ExportQueueItemState::failed, std::nullopt, gone);
        testkit::writeText(web[1], "image");
        mark(first, 1, ExportQueueItemState::completed, web[1]);
        mark(second, 0, ExportQueueItemState::failed, std::nullopt, gone);
    }

    void waitIdle() {
        ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 120000));
        test::settle();
    }

    // The push button of a row's button cell (3 Retry, 4 Fix…, 5 Receipt…), or null for an empty
    // cell.
    QPushButton* button(int row, int column) const {
        return qobject_cast<QPushButton*>(window->table()->indexWidget(window->table()->model()->index(row, column)));
    }

    ~QueueWindowFixture() {
        window.reset();
        if (h.controller) test::waitFor([&] { return h.controller->idle(); }, 120000);
    }
};

} // namespace pelorin::queue::ui
