// Applying a recipe from the Recipes window with the real export controller: the folder flow with
// its questions, the preview, the jobs it queues and the files they write; the open photo; the
// alerts that end a flow; the Files route that opens the window on a recipe.
#include "RecipesUiFixture.h"

#include "app/ui/RecipesWindowWiring.h"
#include "engine/decoders/SourceProbe.h"
#include "export/PipelineHarness.h"
#include "export/ui/ExportQueueWindow.h"
#include "filesmenu/FilesRunRouter.h"
#include "platform/Clock.h"
#include "recipes/RecipeBatchPlanner.h"
#include "recipes/RecipesWindowLogic.h"

#include <QMessageBox>
#include <QTest>

namespace pelorin::recipes::ui::test {
namespace {

// Runs the recipes window against the real export controller, while the questions about subfolders
// and destination are answered at once from recursionAnswer and destinationAnswer. A test may
// change these answers at any time, since they are read when the question comes. Changes to the
// environment belong before open(), which hands it to the window.
class RecipeApplyTest : public ::testing::Test {
protected:
    // The shared folder is redirected before the store is created, so the store does not start out
    // on the user's own menu folder.
    void SetUp() override {
        harness.make();
        RecipeStore::directoryOverride.reset();
        RecipeStore::didChange = nullptr;
        filesmenu::FilesMenuShared::setDirectoryOverride(shared.path());
        store = std::make_unique<filesmenu::FilesMenuStore>(platform::Settings::standard(),
                                                            platform::NotificationCenter::defaultCenter(),
                                                            app::recipeMenuEntries());
        environment.menu = app::menuMembership(*store);
        // The job is copied into submitted before it is moved to the controller, as a moved-from
        // job could not be compared later. The controller is looked up through the harness on each
        // call, so a test may call harness.make() again after SetUp.
        environment.submit = [this](exporting::Submission job) {
            submitted.push_back(job);
            harness.controller->submit(std::move(job));
        };
        // The answer goes back inside the call: false keeps to the chosen folder, true takes in
        // its subfolders, and nullopt is a cancelled question.
        environment.presentRecursionChoice = [this](QWidget* on, std::function<void(std::optional<bool>)> done) {
            EXPECT_EQ(on, window);
            ++recursionAsked;
            done(recursionAnswer);
        };
        // Keeps the folder and the message the window asked with, for the tests to compare, and
        // answers with destinationAnswer; nullopt cancels the flow.
        environment.presentDestinationChoice = [this](const fs::path& input, QWidget*,
                                                      const std::optional<std::string>& message,
                                                      std::function<void(const std::optional<fs::path>&)> done) {
            ++destinationAsked;
            askedFor = input;
            askedWith = message;
            done(destinationAnswer);
        };
    }
    // A test that failed early may leave jobs running, so the controller is given time to finish
    // before the window goes. When a test did not call open(), window is null and deleting it does
    // nothing.
    void TearDown() override {
        kit::waitFor([&] { return harness.controller->idle(); }, 300000);
        delete window;
        kit::settle();
        filesmenu::FilesMenuShared::setDirectoryOverride(std::nullopt);
    }

    // The fixture holds the window by a plain pointer and TearDown deletes just that one, so a
    // test calls this once.
    RecipesWindow& open(const std::string& select) {
        window = new RecipesWindow(environment);
        window->show(select, false);
        kit::settle();
        return *window;
    }
    fs::path root() const { return harness.home.root(); }
    // ASSERT_TRUE returns only from this helper, so after a timeout the test goes on to its own
    // checks.
    void waitIdle() {
        ASSERT_TRUE(kit::waitFor([&] { return harness.controller->idle(); }, 300000)) << "exports did not finish";
        kit::settle();
    }
    // The sheet is looked up again on each poll because it appears some time after the folder is
    // chosen. The result is null when none turned up, so callers assert on it first.
    QDialog* preview() {
        QDialog* found = nullptr;
        kit::waitFor([&] {
            found = window->findChild<QDialog*>("applyPreviewSheet");
            return found && found->isVisible();
        });
        return found;
    }
    // Chooses `folder` in the window's folder dialog, as a user does.
    void chooseFolder(const fs::path& folder) {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(kit::waitFor(
            [&] { return (dialog = window->findChild<QFileDialog*>("folderDialog")) && dialog->isVisible(); }));
        EXPECT_EQ(kit::asks(dialog, false).acceptLabel, "Choose");
        EXPECT_EQ(kit::asks(dialog, false).title, "Apply to Folder");
        // The parent is opened and the folder picked by name, so the dialog returns the folder
        // itself and not something inside it.
        dialog->setDirectory(QString::fromStdString(folder.parent_path().string()));
        dialog->selectFile(QString::fromStdString(folder.filename().string()));
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own Choose
    }

    // Members are built in the order they are declared, so this one must stay first: the comma
    // expression calls useQtMainQueue() before the harness and the rest are made, and the bool
    // exists only to hold that call.
    bool applicationMade = (kit::useQtMainQueue(), true);
    pipelinetest::Harness harness;
    testkit::TempDir shared;
    std::unique_ptr<filesmenu::FilesMenuStore> store;
    RecipeWindowEnvironment environment;
    RecipesWindow* window = nullptr;
    std::vector<exporting::Submission> submitted;
    int recursionAsked = 0;
    int destinationAsked = 0;
    // The default keeps to the chosen folder, while destinationAnswer starts empty, which is a
    // cancel; a folder run whose recipe lacks a destination has to set it to get further.
    std::optional<bool> recursionAnswer = false;
    std::optional<fs::path> destinationAnswer;
    std::optional<fs::path> askedFor;
    std::optional<std::string> askedWith;
};

// The export settings a job carries, field by field.
void expectSameOptions(const exporting::ExportOptions& a, const exporting::ExportOptions& b, std::size_t job) {
    EXPECT_EQ(a.sizeMode, b.sizeMode) << job;
    EXPECT_EQ(a.sizeValue, b.sizeValue) << job;
    EXPECT_EQ(a.boxWidth, b.boxWidth) << job;
    EXPECT_EQ(a.boxHeight, b.boxHeight) << job;
    EXPECT_EQ(a.format, b.format) << job;
    // Only the job is looked at here: a recipe output names its format, so the job must not take
    // one from the source.
    EXPECT_FALSE(a.formatFollowsSource) << job;
    EXPECT_EQ(a.colourPolicy, b.colourPolicy) << job;
    EXPECT_EQ(a.jpeg, b.jpeg) << job;
    EXPECT_EQ(a.webp, b.webp) << job;
    EXPECT_EQ(a.method, b.method) << job;
    EXPECT_EQ(a.estimateStrength, b.estimateStrength) << job;
    EXPECT_FALSE(a.canvasConfirmation) << job;
}

// The first two outputs leave the destination to the run and the third brings its own, so one
// recipe covers both routes. The folder is only written into the recipe and not created, which
// lets the tests check when it appears.
RecipeDraft threeOutputs(const fs::path& own) {
    RecipeOutputDraft jpeg = jpegOutput();
    RecipeOutputDraft png = jpegOutput();
    png.format = engine::ExportFormat::png;
    png.sizeMode = engine::SizeMode::x2;
    png.namingTemplate = "{source}_x2";
    RecipeOutputDraft webp = jpegOutput();
    webp.format = engine::ExportFormat::webp;
    webp.sizeMode = engine::SizeMode::width;
    webp.sizeValue = 50;
    webp.namingTemplate = "{source}_w";
    webp.destinationPath = own.string();
    return RecipeStore::save({.id = "R3", .name = "Three", .outputs = {jpeg, png, webp}, .created = {}});
}

TEST_F(RecipeApplyTest, FolderRunQueuesOneJobPerOutputAsPreviewed) {
    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writePng(in / "b.png", {.width = 30, .height = 40});
    testkit::writeText(in / "notes.txt", "not a photo");
    const fs::path own = root() / "own" / "deep";
    const fs::path dest = root() / "dest";
    destinationAnswer = dest;
    threeOutputs(own);
    // The recipe as the library reads it back (what the window applies).
    const RecipeDraft recipe = RecipeStore::all().at(0);
    open("R3");

    window->applyToFolder();
    chooseFolder(in);
    QDialog* sheet = preview();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(recursionAsked, 1);
    // Two of the outputs need a folder, but the question comes once for the whole run.
    EXPECT_EQ(destinationAsked, 1);
    EXPECT_EQ(askedFor, in);
    EXPECT_EQ(askedWith, "“Three” saves alongside each source, which a folder batch cannot do — the next run would "
                         "read its own output. Choose (or create) a separate destination folder for this run. It "
                         "cannot be this folder, or a folder above it.");

    // The plan the preview shows, made independently from the same inputs.
    std::vector<RecipeBatchPlanner::Input> inputs;
    // In the order of the outputs: the first two take the answered folder, the third keeps its
    // own.
    const std::vector<fs::path> destinations = {dest, dest, own};
    for (std::size_t i = 0; i < 3; ++i)
        inputs.push_back({static_cast<std::int64_t>(i),
                          recipe.outputs[i],
                          destinations[i],
                          {in / "a.png", in / "b.png", in / "notes.txt"}});
    const RecipeBatchPlan plan = RecipeBatchPlanner::plan(inputs, &engine::SourceProbe::probe);
    // Two photos times three outputs makes six; notes.txt is among the inputs but gets no row.
    ASSERT_EQ(recipes::RecipeSheetRules::plannedCount(plan), 6u);
    EXPECT_EQ(sheet->findChild<QLabel*>("heading")->text().toStdString(),
              recipes::RecipeSheetRules::previewHeading("Three", plan));
    // While the preview is open nothing is queued and the recipe's own folder does not exist yet;
    // both come after Return.
    EXPECT_TRUE(submitted.empty());
    EXPECT_FALSE(fs::exists(own));

    QTest::keyClick(sheet, Qt::Key_Return);
    kit::settle();
    ASSERT_EQ(submitted.size(), 3u);
    // Job i has to match unit i of the plan, and entry r its row r, because sources, assigned
    // paths and sizes are separate lists tied together only by position.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& job = submitted[i];
        const auto& unit = plan.units[i];
        expectSameOptions(job.options, unit.output.exportOptions(), i);
        EXPECT_FALSE(job.unattended);
        EXPECT_FALSE(job.quitWhenDone);
        ASSERT_TRUE(job.folderBatch);
        EXPECT_EQ(job.folderBatch->outputFolder, destinations[i]);
        EXPECT_EQ(job.folderBatch->templateText, unit.output.namingTemplate);
        EXPECT_EQ(job.folderBatch->sku, "");
        EXPECT_EQ(job.folderBatch->exportDate, std::nullopt);
        ASSERT_EQ(job.paths.size(), unit.rows.size());
        for (std::size_t r = 0; r < unit.rows.size(); ++r) {
            EXPECT_EQ(job.paths[r], unit.rows[r].source);
            EXPECT_EQ(job.assignedOutputs->at(r), unit.rows[r].outputPath);
            EXPECT_EQ(job.plannedSizes->at(r),
                      (std::pair<long long, long long>(unit.rows[r].width, unit.rows[r].height)));
        }
    }
    EXPECT_TRUE(fs::is_directory(own));
    waitIdle();
    // The finished files are measured again, so an export that strayed from the size in the plan
    // shows up here.
    for (const auto& row : plan.rows()) {
        ASSERT_TRUE(fs::exists(row.outputPath)) << row.outputPath;
        const auto probe = engine::SourceProbe::probe(row.outputPath);
        EXPECT_EQ(probe.width, row.width) << row.outputPath;
        EXPECT_EQ(probe.height, row.height) << row.outputPath;
        pipelinetest::expectValidReceipt(row.outputPath);
    }
    // The first output turns 40 x 30 into 64 x 48, a factor of 1.6, and its file name carries that
    // size; the other two names come from templates without one.
    EXPECT_TRUE(fs::exists(dest / "a_64x48.jpg"));
    EXPECT_TRUE(fs::exists(dest / "b_x2.png"));
    EXPECT_TRUE(fs::exists(own / "a_w.webp"));
}

// Neither folder exists beforehand, so finding one after Escape would mean that the preview had
// already begun to prepare the run.
TEST_F(RecipeApplyTest, CancellingThePreviewQueuesAndCreatesNothing) {
    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    const fs::path own = root() / "own" / "deep";
    destinationAnswer = root() / "dest";
    threeOutputs(own);
    open("R3");
    window->applyToFolder();
    chooseFolder(in);
    QDialog* sheet = preview();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    kit::settle();
    EXPECT_TRUE(submitted.empty());
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(root() / "dest"));
    EXPECT_TRUE(harness.controller->idle());
}

// Stopped before its first file, a folder run leaves no empty folder where its job made one (the
// chosen "Enlarged" and the new folder above it), as Open Folder… does; a Retry from the Export
// Queue makes it again and exports into it.
TEST_F(RecipeApplyTest, ARunStoppedBeforeItsFirstFileLeavesNoFolderItMade) {
    bool stopping = true;
    // The hook is called while a file is being processed and presses Stop through the main thread,
    // early enough that no file is exported. It captures the flag by reference, so clearing it
    // later lets the same controller finish a retry.
    harness.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        if (stopping) platform::onMain([&] { harness.controller->activeJob()->progress->stop(); });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    // SetUp has already made a controller; it is made again here so that it takes the changed
    // deps.
    harness.make();
    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writePng(in / "b.png", {.width = 30, .height = 40});
    // Two levels are missing, New and Enlarged, so the check on New below covers both.
    const fs::path dest = root() / "New" / "Enlarged";
    destinationAnswer = dest;
    RecipeStore::save({.id = "E", .name = "Enlarge", .outputs = {jpegOutput()}, .created = {}});
    open("E");

    window->applyToFolder();
    chooseFolder(in);
    QDialog* sheet = preview();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Return);
    waitIdle();
    ASSERT_EQ(submitted.size(), 1u);
    ASSERT_EQ(harness.reviews.size(), 1u);
    EXPECT_EQ(harness.reviews[0].first, "Stopped — 0 of 2 exported");
    EXPECT_FALSE(fs::exists(root() / "New"));

    stopping = false;
    ASSERT_EQ(harness.store->jobs().size(), 1u);
    // The ids are copied out first, because a retry may change the jobs the loop would be reading.
    std::vector<std::string> items;
    for (const auto& item : harness.store->jobs()[0].items) items.push_back(item.id);
    for (const auto& id : items) harness.controller->retry(id);
    waitIdle();
    EXPECT_TRUE(fs::exists(dest / "a_64x48.jpg"));
    EXPECT_TRUE(fs::exists(dest / "b_48x64.jpg"));
}

// A recipe with two outputs into one folder still to be made ("RStop/a/b") applied to a folder:
// Stop on the first output's progress, which says "Output 1 of 2", stops the run. The second
// output never starts, every item of both is kept, stopped, for Retry, and no folder of the run is
// left; Retries of both outputs stopped again leave none either, and a Retry not stopped exports.
TEST_F(RecipeApplyTest, OneStopStopsEveryOutputOfTheRunAndLeavesNoFolder) {
    bool stopping = true;
    std::vector<std::string> stoppedAt;
    harness.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        if (stopping)
            platform::onMain([&] {
                auto progress = harness.controller->activeJob()->progress;
                // The label is recorded before stop(), so it is the one on show when Stop is
                // pressed.
                stoppedAt.push_back(progress->state().countLabel);
                progress->stop();
            });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    harness.make();
    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writePng(in / "b.png", {.width = 30, .height = 40});
    // kept is there before the run, while RStop, a and b are not, so the run has three folders of
    // its own to take away again.
    fs::create_directories(root() / "kept");
    const fs::path dest = root() / "kept" / "RStop" / "a" / "b";
    destinationAnswer = dest;
    RecipeOutputDraft large = jpegOutput();
    large.sizeMode = engine::SizeMode::x2;
    large.namingTemplate = "{source}_large";
    RecipeStore::save({.id = "T", .name = "Two sizes", .outputs = {jpegOutput(), large}, .created = {}});
    open("T");

    window->applyToFolder();
    chooseFolder(in);
    QDialog* sheet = preview();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Return);
    waitIdle();
    ASSERT_EQ(submitted.size(), 2u);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(stoppedAt.empty());
    for (const auto& line : stoppedAt) EXPECT_EQ(line.rfind("Output 1 of 2 · ", 0), 0u) << line;
    ASSERT_EQ(harness.reviews.size(), 1u); // the second output never ran
    EXPECT_EQ(harness.reviews[0].first, "Output 1 of 2 · Stopped — 0 of 2 exported");
    EXPECT_FALSE(fs::exists(root() / "kept" / "RStop"));
    std::vector<std::string> items;
    for (const auto& job : harness.store->jobs())
        for (const auto& item : job.items) {
            EXPECT_EQ(item.state, queue::ExportQueueItemState::stopped);
            items.push_back(item.id);
        }
    // Two photos for each of two outputs, the one that never started included.
    ASSERT_EQ(items.size(), 4u);

    // stopping is still true, so these retries are cut short again before a file is written.
    for (const auto& id : items) harness.controller->retry(id);
    waitIdle();
    EXPECT_FALSE(fs::exists(root() / "kept" / "RStop"));

    stopping = false;
    // The same ids are used a second time, so a stopped retry has to leave its items in the queue.
    for (const auto& id : items) harness.controller->retry(id);
    waitIdle();
    EXPECT_TRUE(fs::exists(dest / "a_64x48.jpg"));
    EXPECT_TRUE(fs::exists(dest / "b_large.jpg"));
}

// A two-output run stopped in one of its outputs: each summary says which output it is, as its
// progress did, the stopped one counts the files of the outputs that never started, and the Export
// Queue's rows of the run say which output each is.
TEST_F(RecipeApplyTest, EachOutputsSummaryAndQueueRowsSayWhichOutputTheyAre) {
    std::string stopIn; // the progress Stop is pressed on
    harness.deps.quality = [&](const engine::PixelImage&, std::uint32_t) {
        platform::onMain([&] {
            auto progress = harness.controller->activeJob()->progress;
            // rfind at position 0 is a starts-with test, and the added separator makes the whole
            // output name match. With stopIn set to Output 2 of 2, the first output runs to its
            // end.
            if (progress->state().countLabel.rfind(stopIn + " · ", 0) == 0) progress->stop();
        });
        return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
    };
    harness.make();
    exporting::ui::ExportQueueWindow::Environment queueEnvironment;
    queueEnvironment.controller = [&]() -> exporting::ExportController& { return *harness.controller; };
    queueEnvironment.scheduler = std::make_shared<platform::ManualClock>();
    queueEnvironment.receipt = [](const fs::path&) { return std::optional<nlohmann::json>(); };
    queueEnvironment.showReceipt = [](const fs::path&) {};
    exporting::ui::ExportQueueWindow queueWindow(queueEnvironment);

    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writePng(in / "b.png", {.width = 30, .height = 40});
    RecipeOutputDraft large = jpegOutput();
    large.sizeMode = engine::SizeMode::x2;
    large.namingTemplate = "{source}_large";
    RecipeStore::save({.id = "T", .name = "Two sizes", .outputs = {jpegOutput(), large}, .created = {}});
    open("T");

    struct Case {
        std::string stopIn;
        std::vector<std::pair<std::string, std::optional<std::string>>> reviews; // title, a line it holds
        std::vector<std::string> rows; // the output each queue row of the run names
    };
    // A stop in the first output leaves one summary and four stopped rows, two of them for the
    // output that never began. A stop in the second lets the first finish, so there are two
    // summaries, and only the second output's two files are listed in the queue.
    const std::vector<Case> cases{
        {"Output 1 of 2",
         {{"Output 1 of 2 · Stopped — 0 of 2 exported", "2 more files of Output 2 of 2 were not started."}},
         {"Output 1 of 2", "Output 1 of 2", "Output 2 of 2", "Output 2 of 2"}},
        {"Output 2 of 2",
         {{"Output 1 of 2 · 2 of 2 exported", std::nullopt},
          {"Output 2 of 2 · Stopped — 0 of 2 exported", std::nullopt}},
         {"Output 2 of 2", "Output 2 of 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopIn);
        stopIn = c.stopIn;
        // Both cases share one window and one queue, so the summaries are cleared and the ids of
        // the jobs already there are set aside; otherwise the four rows of the first case would be
        // counted in the second.
        harness.reviews.clear();
        std::set<std::string> earlierJobs;
        for (const auto& job : harness.store->jobs()) earlierJobs.insert(job.id);
        destinationAnswer = root() / ("stopped in " + c.stopIn);
        window->applyToFolder();
        chooseFolder(in);
        QDialog* sheet = preview();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClick(sheet, Qt::Key_Return);
        waitIdle();

        ASSERT_EQ(harness.reviews.size(), c.reviews.size());
        for (std::size_t i = 0; i < c.reviews.size(); ++i) {
            const auto& [title, lines] = harness.reviews[i];
            EXPECT_EQ(title, c.reviews[i].first);
            const auto notStarted = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("not started") != std::string::npos;
            });
            if (c.reviews[i].second) {
                ASSERT_NE(notStarted, lines.end()) << title;
                EXPECT_EQ(*notStarted, *c.reviews[i].second);
            } else {
                // The message after << is built only on failure, when notStarted points at a real
                // line, so it can be read there.
                EXPECT_EQ(notStarted, lines.end()) << *notStarted;
            }
        }

        queueWindow.reload();
        std::vector<std::string> named;
        for (const auto& row : queueWindow.rows()) {
            if (earlierJobs.count(row.jobID)) continue;
            named.push_back(row.part.toStdString());
            EXPECT_EQ(row.item.state, queue::ExportQueueItemState::stopped) << row.detail.toStdString();
        }
        EXPECT_EQ(named, c.rows);
    }
}

// The first run ends at the question about subfolders and never reaches the destination; the
// second answers that question and cancels the next. A destinationAsked of 0 and then 1 shows
// where each one stopped.
TEST_F(RecipeApplyTest, CancelledQuestionsEndTheFlowQuietly) {
    const fs::path in = root() / "in";
    testkit::writePng(in / "a.png");
    threeOutputs(root() / "own");
    open("R3");
    kit::AlertAnswerer alerts;
    recursionAnswer = std::nullopt;
    window->applyToFolder();
    chooseFolder(in);
    kit::settle();
    EXPECT_EQ(destinationAsked, 0);
    recursionAnswer = true;
    destinationAnswer = std::nullopt;
    window->applyToFolder();
    chooseFolder(in);
    kit::settle();
    EXPECT_EQ(destinationAsked, 1);
    EXPECT_EQ(window->findChild<QDialog*>("applyPreviewSheet"), nullptr);
    EXPECT_TRUE(alerts.seen.empty());
    EXPECT_TRUE(submitted.empty());
}

TEST_F(RecipeApplyTest, FolderRunsThatCannotStartSayWhy) {
    const fs::path in = root() / "in";
    fs::create_directories(in / "sub");
    const fs::path empty = root() / "empty";
    fs::create_directories(empty);
    const fs::path photos = root() / "photos";
    testkit::writePng(photos / "a.png");
    testkit::writeText(root() / "plain.txt", "a file, not a folder");
    // The draft goes straight to previewFolderApply without being saved, and its own destination
    // keeps the destination question out of these cases.
    auto ownTo = [](const fs::path& folder) {
        RecipeOutputDraft o = jpegOutput();
        o.destinationPath = folder.string();
        return RecipeDraft{.id = "X", .name = "Own", .outputs = {o}, .created = {}};
    };
    struct Case {
        const char* what;
        RecipeDraft recipe;
        fs::path folder;
        bool recurse;
        std::string message;
        std::string informative; // empty: any
    };
    // in holds only an empty subfolder, so searching the whole tree still finds no file. gone was
    // never made, and plain.txt is a file, so no folder can be created below it. A destination
    // above the input folder is refused even without subfolders.
    const Case cases[] = {
        {"own destination is the input folder", ownTo(in), in, false,
         "This recipe’s destination folder cannot be used here", ""},
        {"own destination is above the input folder", ownTo(root()), in, false,
         "This recipe’s destination folder cannot be used here", ""},
        {"empty folder", ownTo(root() / "out"), empty, false, "No files found directly inside this folder",
         "Nothing to preflight for “Own”."},
        {"empty tree", ownTo(root() / "out"), in, true, "No files found in this folder or its subfolders",
         "Nothing to preflight for “Own”."},
        {"folder that cannot be read", ownTo(root() / "out"), root() / "gone", false, "Cannot read “gone”", ""},
        // Said before the preview, not after every photo was rendered.
        {"own destination takes no file", ownTo(root() / "plain.txt" / "out"), photos, false,
         "This recipe’s destination folder cannot be used here",
         "Pelorin can’t create files in “out” (Not a directory), so nothing could be saved there. Choose another "
         "destination folder."},
    };
    open("X");
    for (const auto& c : cases) {
        // A new answerer is made for each case, so seen[0] is the alert of this case.
        kit::AlertAnswerer alerts;
        window->previewFolderApply(c.recipe, c.folder, c.recurse, std::nullopt);
        ASSERT_TRUE(kit::waitFor([&] { return !alerts.seen.empty(); })) << c.what;
        EXPECT_EQ(alerts.seen[0].text.toStdString(), c.message) << c.what;
        if (!c.informative.empty()) EXPECT_EQ(alerts.seen[0].informative.toStdString(), c.informative) << c.what;
        else EXPECT_FALSE(alerts.seen[0].informative.isEmpty()) << c.what;
        EXPECT_TRUE(alerts.seen[0].warning);
        EXPECT_EQ(alerts.seen[0].parent, window);
        kit::settle();
    }
    EXPECT_EQ(destinationAsked, 0);
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(window->findChild<QDialog*>("applyPreviewSheet"), nullptr);
    // out is the destination in several cases, and a run that is refused must not have made it.
    EXPECT_FALSE(fs::exists(root() / "out"));
}

TEST_F(RecipeApplyTest, ApplyToThePhotoOpenInTheMainWindow) {
    const fs::path photo = root() / "photos" / "p.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    RecipeStore::save({.id = "P", .name = "Photo", .outputs = {jpegOutput()}, .created = {}});
    // Captured by reference and filled in later, so the same window first finds no photo and then
    // one: the hook has to be asked again at each apply.
    std::optional<RecipeWindowEnvironment::ActivePhoto> active;
    environment.activePhoto = [&] { return active; };
    open("P");
    {
        kit::AlertAnswerer alerts;
        window->applyToPhoto();
        ASSERT_TRUE(kit::waitFor([&] { return !alerts.seen.empty(); }));
        EXPECT_EQ(alerts.seen[0].text, "Open a photo first");
        EXPECT_EQ(alerts.seen[0].informative, "Apply a recipe to the photo currently open in the main window.");
        kit::settle();
        EXPECT_EQ(window->findChild<QDialog*>("applyPreviewSheet"), nullptr);
        // The alert is answered from the event queue: on a busy machine it may still be up.
        ASSERT_TRUE(kit::waitFor([&] {
            for (auto* box : window->findChildren<QMessageBox*>())
                if (box->isVisible()) return false;
            return true;
        }));
    }
    // The sizes come from the open photo, not from reading the file again.
    active = RecipeWindowEnvironment::ActivePhoto{photo, 40, 30, 8};
    window->applyToPhoto();
    QDialog* sheet = preview();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("heading")->text(), "“Photo” — 1 file will be exported");
    sheet->findChild<QPushButton*>("export")->click();
    kit::settle();
    ASSERT_EQ(submitted.size(), 1u);
    // With no destination in the recipe, a single photo is saved beside its source, which a folder
    // run will not do.
    EXPECT_EQ(submitted[0].folderBatch->outputFolder, photo.parent_path());
    EXPECT_EQ(submitted[0].plannedSizes->at(0), (std::pair<long long, long long>(64, 48)));
    waitIdle();
    EXPECT_TRUE(fs::exists(photo.parent_path() / "p_64x48.jpg"));
    pipelinetest::expectValidReceipt(photo.parent_path() / "p_64x48.jpg");
}

TEST_F(RecipeApplyTest, TheFilesRouteOpensTheWindowOnTheRecipe) {
    RecipeStore::save({.id = "A", .name = "Alpha", .outputs = {jpegOutput()}, .created = {}});
    RecipeStore::save({.id = "B", .name = "Beta", .outputs = {jpegOutput()}, .created = {}});
    // open() is not used here: the window has to be made by the route itself, from the environment
    // installed now.
    app::installRecipesWindow(environment);
    filesmenu::FilesRunRouter::shared().route(filesmenu::FilesRunRouter::parse("pelorin://recipes?id=B"));
    kit::settle();
    RecipesWindow* shown = RecipesWindow::existing();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    const auto rows = shown->table()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // The row number in the table is also the index into entries(), which is how the selection
    // leads back to an id.
    EXPECT_EQ(shown->entries()[static_cast<std::size_t>(rows[0].row())].id(), "B");
    // The route selects the recipe without opening its edit sheet; the call below, with true,
    // opens it.
    EXPECT_EQ(shown->findChild<QDialog*>("detailSheet"), nullptr);
    // The presenter's hook: the same window with the recipe's edit sheet.
    app::showRecipesWindow(std::string("A"), true);
    kit::settle();
    EXPECT_EQ(RecipesWindow::existing(), shown);
    auto* detail = shown->findChild<QDialog*>("detailSheet");
    ASSERT_NE(detail, nullptr);
    detail->reject();
    kit::settle();
    // The fixture's own pointer is still null, so TearDown would not delete this window.
    delete shown;
}

} // namespace
} // namespace pelorin::recipes::ui::test
