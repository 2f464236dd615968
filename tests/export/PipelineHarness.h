// Test harness of the export controller: a temporary home, a controller on its own queue file and
// ledger with recorded collaborators, and a main loop that runs until the controller is idle.
#pragma once
#include "export/ExportController.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "queue/Receipt.h"
#include "queue/ReceiptLocation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace pelorin::pipelinetest {

namespace fs = std::filesystem;
using exporting::ExportAlert;
using exporting::ExportController;
using exporting::ExportPresenter;

// Returns the regular files under the folder at any depth, sorted, because directory iteration
// gives no fixed order and tests compare lists. A missing folder gives an empty list; so does a
// failed existence check, since the error code overload reports it as false instead of throwing.
inline std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The receipt of an output: present, valid, and describing exactly the file on disk.
inline void expectValidReceipt(const fs::path& output) {
    // The assertion guards the dereference below. It leaves only this helper when it fails, so the
    // calling test goes on to its next statement.
    auto path = queue::ReceiptLocation::existingPath(output);
    ASSERT_TRUE(path) << "no receipt for " << output;
    auto receipt = nlohmann::json::parse(platform::files::readFile(*path));
    EXPECT_NO_THROW(queue::Receipt::validate(receipt)) << output;
    // The two fallbacks differ on purpose: a receipt without the field gives an empty string and
    // an output that can't be hashed gives "?", so two failures never compare as equal.
    EXPECT_EQ(receipt.value("output_sha256", std::string()), queue::Receipt::sha256(output).value_or("?")) << output;
}

struct Harness {
    // Recorded collaborators: quiet checks, alerts answered from `answers`, reviews kept.
    struct Collaborators;

    testkit::TempHome home;
    testkit::TempDir dir;
    std::shared_ptr<queue::ExportQueueStore> store;
    std::shared_ptr<exporting::ExportOperationLedger> ledger;
    // make() hands this to the new controller, so a test puts its own checks in place before
    // calling make().
    exporting::Dependencies deps;
    ExportPresenter presenter; // what deps.presenter answers
    std::vector<ExportAlert> alerts;
    std::vector<int> answers; // consumed in order; the first button when empty
    std::vector<std::pair<std::string, std::vector<std::string>>> reviews;
    // Each time a job asked the application to end: whether the controller was idle then.
    std::vector<bool> endAsked;
    bool mainWindowVisible = false;
    // Declared last so that it is destroyed first, while the store, the presenter and the
    // recording vectors its callbacks write to still exist.
    std::unique_ptr<ExportController> controller;

    Harness() {
        platform::markMainThread();
        install(deps);
    }

    // The parameter hides the member of the same name. Whatever is filled here captures this
    // harness through its presenter, so it must not be called after the harness is gone.
    void install(exporting::Dependencies& deps) {
        deps.quality = [](const engine::PixelImage&, std::uint32_t) {
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        deps.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                       const subject::TextCheck::TextGeometry&) {
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        deps.pauseOnFlags = [] { return false; };
        presenter.modal = [this](const ExportAlert& alert) {
            alerts.push_back(alert);
            // Answers are returned as they stand, so they are whole button codes, not indexes: the
            // second button is alertFirstButton + 1.
            if (answers.empty()) return exporting::alertFirstButton;
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        presenter.advisory = [](auto&&...) { return ExportPresenter::PauseAnswer::continueBatch; };
        presenter.review = [this](const std::string& t, const std::vector<std::string>& l) {
            reviews.emplace_back(t, l);
        };
        presenter.refresh = [] {};
        presenter.mainWindowVisible = [this] { return mainWindowVisible; };
        // The null check covers a request made while make() is still constructing the controller;
        // it is recorded as false, not idle.
        presenter.terminate = [this] { endAsked.push_back(controller && controller->idle()); };
        // Returns a copy of the member as it is at the call, so a test can still change the
        // presenter's callbacks after construction.
        deps.presenter = [this] { return presenter; };
        deps.showProgress = false;
    }

    fs::path queueFile() const { return home.dataHome() / "Pelorin" / "export-queue.json"; }
    fs::path ledgerFolder() const { return home.dataHome() / "Pelorin" / "Operations"; }

    ExportController& make() {
        // The old controller is destroyed before a new store and ledger open the same paths. A
        // second make() therefore starts from what the first left on disk, and references returned
        // earlier are no longer valid.
        controller.reset();
        store = std::make_shared<queue::ExportQueueStore>(queueFile());
        ledger = std::make_shared<exporting::ExportOperationLedger>(ledgerFolder());
        controller = std::make_unique<ExportController>(store, ledger, deps);
        return *controller;
    }

    // Runs the main queue until the controller is idle and nothing is left to run.
    void wait(std::chrono::seconds limit = std::chrono::seconds(300)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Being idle is not enough. Once idle, the condition drains the queue again, and if
        // anything ran the loop goes round, because that work may have submitted another job. It
        // ends only when the controller is idle and a drain finds nothing.
        while (!controller->idle() || platform::drainMain() > 0) {
            platform::drainMain();
            // Running out of time ends wait() with a fatal failure but not the test that called
            // it.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "export did not finish";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Reads from the current store, so make() must have been called. Only the item half of the
    // found pair is returned.
    std::optional<queue::PersistedExportItem> item(const std::string& id) const {
        auto found = store->item(id);
        return found ? std::optional(found->second) : std::nullopt;
    }

    ~Harness() {
        // Unfinished work would call back into members about to be destroyed, so the queue is run
        // dry first. Without a controller wait() would dereference null.
        if (controller) wait();
    }
};

// These callbacks capture nothing, so deps can be copied and used without keeping this object
// alive.
struct Harness::Collaborators {
    exporting::Dependencies deps;
    std::vector<ExportAlert> alerts;
    std::vector<int> answers;
    std::vector<std::pair<std::string, std::vector<std::string>>> reviews;
    int terminated = 0;
    Collaborators() {
        deps.quality = [](const engine::PixelImage&, std::uint32_t) {
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        deps.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                       const subject::TextCheck::TextGeometry&) {
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        deps.pauseOnFlags = [] { return false; };
        deps.presenter = [] {
            // Only the modal callback is set, and it picks the first button; the other presenter
            // members keep their defaults.
            return ExportPresenter{.modal = [](const ExportAlert&) { return exporting::alertFirstButton; }};
        };
        deps.showProgress = false;
    }
};

// Doubles each side, so a 24 by 16 source becomes 48 by 32. Options not set here keep their
// defaults.
inline exporting::ExportOptions exactX2(engine::ExportFormat format = engine::ExportFormat::png) {
    exporting::ExportOptions o;
    o.sizeMode = engine::SizeMode::x2;
    o.method = engine::ResampleMethod::exact;
    o.format = format;
    return o;
}

} // namespace pelorin::pipelinetest
