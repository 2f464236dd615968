/*
 * Exercises the export queue as a JSON file on disk: loading, enqueueing, state changes, commits
 * that fail, and recovery after an interrupted run. Every test works in a Fixture with its own
 * temporary folder, and opening a second store on the same path acts as a relaunch. Many checks
 * look at both the jobs in memory and the bytes in the file, because a change must reach both or
 * neither. Recovery is driven through a ledger kept in a map, whose event list shows which records
 * were settled and when the sweep ran.
 */
#include "queue/ExportQueueStore.h"

#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Bookmark.h"

using namespace pelorin::queue;
using pelorin::testkit::readText;
using pelorin::testkit::TempDir;
using pelorin::testkit::writeText;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A full set of options that the store accepts. Tests change one field of their own copy to
// provoke a failure; fields not set here, such as jpegSubsampling, keep their defaults.
ExportOptionsSnapshot snapshot() {
    ExportOptionsSnapshot s;
    s.sizeMode = "x4";
    s.format = "png";
    s.method = "exact";
    s.sizeValue = 4;
    s.boxWidth = 3840;
    s.boxHeight = 2160;
    s.profile = "keep";
    s.icc = s.exif = s.xmp = "keep";
    s.gps = "strip";
    s.flatten = "white";
    s.jpegQuality = 95;
    s.jpegFloor = 40;
    s.webpQuality = 85;
    s.webpEffort = 4;
    s.estimateStrength = 0.5;
    s.formatFollowsSource = false;
    return s;
}

// Members are initialized in declaration order, so dir must stay above queue, whose initializer
// uses it. The three sources are real files, each holding its own name as its contents.
struct Fixture {
    TempDir dir;
    fs::path queue = dir / "export-queue.json";
    std::vector<fs::path> sources;
    Fixture() {
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
            writeText(dir / "src" / n, n);
            sources.push_back(dir / "src" / n);
        }
    }
    // The clock is fixed so that tests can spell out the names of quarantined files, and so that
    // two quarantines of one kind want the same name. Each call opens the queue file again.
    ExportQueueStore store() {
        return ExportQueueStore(queue, [] { return 1700000000LL; });
    }
};

// Builds a job in its stored form by hand, which lets a test write a state name that the enum does
// not have.
Json jobJson(const char* id, std::vector<std::pair<const char*, const char*>> items) {
    Json job = {{"id", id}, {"fromFinder", false}, {"quitWhenDone", false}, {"items", Json::array()}};
    // The options are taken from the store's own encoder, by encoding a document with one job and
    // lifting them out, so this helper follows the file format when options are added.
    job["options"] = Json::parse(
        ExportQueueStore::encodeDocument({PersistedExportJob{.options = snapshot()}}))["jobs"][0]["options"];
    for (auto [iid, state] : items)
        job["items"].push_back({{"id", iid},
                                {"inputBookmark", "AA=="},
                                {"destinationBookmark", "AA=="},
                                {"sourceName", "x.jpg"},
                                {"state", state}});
    return job;
}

constexpr const char* kJob1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kJob2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kItemA = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
constexpr const char* kItemB = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";

} // namespace

// A missing file is an empty queue and not a load failure, and merely opening a store must not
// create the file.
TEST(ExportQueueStore, MissingFileLoadsEmptyAndWritesNothing) {
    Fixture f;
    auto s = f.store();
    EXPECT_TRUE(s.jobs().empty());
    EXPECT_FALSE(s.loadFailure());
    EXPECT_FALSE(fs::exists(f.queue));
}

TEST(ExportQueueStore, LoadTableOfDamagedNewerAndLegacyFiles) {
    struct Case {
        const char* name;
        std::string contents;
        std::optional<ExportQueueLoadFailure> failure;
        const char* movedTo; // nullptr: not moved
        std::size_t jobs;
    };
    // The legacy form is a bare array of jobs without a schemaVersion. The only item of the first
    // job is completed, so that job is dropped on load and one of the two remains.
    const std::string legacy =
        Json::array({jobJson(kJob1, {{kItemA, "completed"}}), jobJson(kJob2, {{kItemB, "failed"}})}).dump();
    // One unknown state name makes the whole document corrupt; the job is neither skipped nor
    // given a default state.
    const std::string badState =
        Json{{"schemaVersion", 1}, {"jobs", Json::array({jobJson(kJob1, {{kItemA, "paused"}})})}}.dump();
    // Version 2 counts as newer, and its quarantine name carries both the version and the clock.
    // Version 0, an empty file and plain text are treated as corrupt.
    const Case cases[] = {
        {"newer", R"({"schemaVersion":2,"whatever":true})", ExportQueueLoadFailure::unsupportedVersion(2),
         "export-queue.newer-2-1700000000.json", 0},
        {"version0", R"({"schemaVersion":0,"jobs":[]})", ExportQueueLoadFailure::corrupt(),
         "export-queue.corrupt-1700000000.json", 0},
        {"empty", "", ExportQueueLoadFailure::corrupt(), "export-queue.corrupt-1700000000.json", 0},
        {"notJson", "hello", ExportQueueLoadFailure::corrupt(), "export-queue.corrupt-1700000000.json", 0},
        {"unknownState", badState, ExportQueueLoadFailure::corrupt(), "export-queue.corrupt-1700000000.json", 0},
        {"legacy", legacy, std::nullopt, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        writeText(f.queue, c.contents);
        auto s = f.store();
        EXPECT_EQ(s.loadFailure(), c.failure);
        EXPECT_EQ(s.jobs().size(), c.jobs);
        if (c.movedTo) {
            EXPECT_EQ(s.quarantinedAt(), f.dir / c.movedTo);
            // Quarantine is a move: the contents must arrive unchanged and the queue path must be
            // free afterwards.
            EXPECT_EQ(readText(f.dir / c.movedTo), c.contents);
            EXPECT_FALSE(fs::exists(f.queue));
        } else {
            // The legacy form is rewritten as a version-1 document without the finished job.
            const Json doc = Json::parse(readText(f.queue));
            EXPECT_EQ(doc["schemaVersion"], 1);
            ASSERT_EQ(doc["jobs"].size(), 1u);
            EXPECT_EQ(doc["jobs"][0]["id"], kJob2);
        }
    }
    EXPECT_EQ(ExportQueueLoadFailure::unsupportedVersion(2).headline(),
              "This export queue was written by a newer Pelorin (format 2).");
}

TEST(ExportQueueStore, SecondQuarantineInOneSecondFailsAndTheFileIsNeverOverwritten) {
    Fixture f;
    // Takes the very name that the quarantine would choose at the fixed clock, so the move has no
    // free target and neither file may be lost.
    writeText(f.dir / "export-queue.corrupt-1700000000.json", "first");
    writeText(f.queue, "second");
    auto s = f.store();
    EXPECT_TRUE(s.quarantineFailed());
    EXPECT_EQ(readText(f.queue), "second");
    // The first commit keeps the unusable file under a new name instead of writing over it.
    s.enqueue({f.sources[0]}, snapshot(), false, false);
    EXPECT_EQ(readText(f.dir / "export-queue.corrupt-1700000000.json"), "first");
    // The new name is not fixed by this test, so the folder is searched for the contents instead.
    // The is_regular_file check runs first and keeps readText away from the src folder.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(f.dir.path()))
        kept |= e.is_regular_file() && readText(e.path()) == "second";
    EXPECT_TRUE(kept);
    EXPECT_EQ(Json::parse(readText(f.queue))["jobs"].size(), 1u);
}

// An explicit null in an optional field reads as no value, and an unknown key on a job is ignored.
// Neither makes the file corrupt, unlike an unknown state.
TEST(ExportQueueStore, NullOptionalsAndUnknownKeysAreAccepted) {
    Fixture f;
    Json job = jobJson(kJob1, {{kItemA, "pending"}});
    job["items"][0]["outputPath"] = nullptr;
    job["extra"] = "ignored";
    job["options"]["jpegSubsampling"] = nullptr;
    writeText(f.queue, Json{{"schemaVersion", 1}, {"jobs", Json::array({job})}}.dump());
    auto s = f.store();
    ASSERT_EQ(s.jobs().size(), 1u);
    EXPECT_FALSE(s.jobs()[0].items[0].outputPath);
    EXPECT_FALSE(s.jobs()[0].options.jpegSubsampling);
}

TEST(ExportQueueStore, EnqueueRecordsItemsInOrder) {
    Fixture f;
    auto s = f.store();
    const std::vector<fs::path> two = {f.dir / "out/a.png", f.dir / "out/b.png"};
    auto job = s.enqueue(f.sources, snapshot(), true, false, std::nullopt, two);
    ASSERT_EQ(job.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& item = job.items[i];
        // Batch positions count from 1, so the three sources get 1, 2 and 3.
        EXPECT_EQ(item.batchIndex, static_cast<long long>(i + 1));
        EXPECT_EQ(item.operationID, operationIDFor(item.id));
        // An operation ID is a three-character prefix followed by the item ID in lower case;
        // substr(3) skips the prefix.
        EXPECT_EQ(item.operationID->substr(3), [&] {
            std::string l = item.id;
            for (auto& c : l) c = static_cast<char>(std::tolower(c));
            return l;
        }());
        // Two assigned outputs for three sources count as none.
        EXPECT_FALSE(item.assignedOutputPath);
        bool stale = false;
        // Without folder naming, the destination is the folder of the source itself. The stale
        // flag is only an out parameter here and is not checked.
        auto dest = pelorin::platform::Bookmark::deserialize(item.destinationBookmark)->resolve(stale);
        EXPECT_EQ(*dest, f.dir / "src");
    }
    // Three outputs for three sources match, so each item takes the path at its own index, as both
    // its assigned and its intended output. Planned sizes follow the same index: the third pair
    // {5, 6} gives items[2] a height of 6. The final pair {2, 3} marks this job as output 2 of a
    // run of 3.
    const std::vector<fs::path> three = {f.dir / "o1.png", f.dir / "o2.png", f.dir / "o3.png"};
    auto job2 = s.enqueue(f.sources, snapshot(), false, true,
                          FolderBatchNaming{f.dir.path(), "{name}", "SKU", std::nullopt}, three,
                          std::vector<std::pair<long long, long long>>{{1, 2}, {3, 4}, {5, 6}},
                          std::pair<long long, long long>{2, 3});
    EXPECT_EQ(std::make_pair(job2.runOutput, job2.runOutputs), std::make_pair(std::optional(2LL), std::optional(3LL)));
    EXPECT_FALSE(job.runOutput); // a job of a run of one output
    EXPECT_EQ(job2.items[1].assignedOutputPath, three[1].string());
    EXPECT_EQ(job2.items[1].intendedOutputPath, three[1].string());
    EXPECT_EQ(job2.items[2].plannedHeight, 6);
    EXPECT_EQ(job2.folderTemplate, "{name}");
    EXPECT_FALSE(job2.folderDate);
    // Reloading gives back exactly what was stored.
    auto reloaded = f.store();
    // Jobs compare as whole values, so a field that is lost or altered on its way through the JSON
    // fails here.
    EXPECT_EQ(reloaded.jobs(), s.jobs());
    // Slashes are written escaped, as the file format's writer does.
    EXPECT_NE(readText(f.queue).find("\\/"), std::string::npos);
}

TEST(ExportQueueStore, OperationsChangeOnlyWhatTheyShould) {
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
    // Both references point into the test's own copy of the job, so they stay valid when the store
    // changes or drops its jobs.
    const auto& a = job.items[0].id;
    const auto& b = job.items[1].id;

    // Unknown item: no rewrite.
    const auto before = fs::last_write_time(f.queue);
    const std::string bytesBefore = readText(f.queue);
    s.mark(job.id, "00000000-0000-4000-8000-000000000000", ExportQueueItemState::failed);
    EXPECT_EQ(readText(f.queue), bytesBefore);
    // The time is compared as well as the bytes, because a rewrite with identical contents would
    // pass the byte check alone.
    EXPECT_EQ(fs::last_write_time(f.queue), before);

    s.mark(job.id, a, ExportQueueItemState::failed, f.dir / "x.png", "boom");
    // Marking an item as running starts a new attempt, so the output path and error text of the
    // failed one are cleared.
    s.mark(job.id, a, ExportQueueItemState::running);
    EXPECT_FALSE(s.item(a)->second.outputPath);
    EXPECT_FALSE(s.item(a)->second.errorText);

    s.recordIntendedOutput(job.id, a, "/o/one.png", 100, 200);
    // A later call replaces the path, but a dimension that is not given keeps its earlier value:
    // the width stays 100 while the height goes from 200 to 300.
    s.recordIntendedOutput(job.id, a, "/o/two.png", std::nullopt, 300);
    EXPECT_EQ(s.item(a)->second.intendedOutputPath, "/o/two.png");
    EXPECT_EQ(s.item(a)->second.plannedWidth, 100);
    EXPECT_EQ(s.item(a)->second.plannedHeight, 300);

    s.mark(job.id, a, ExportQueueItemState::stopped, f.dir / "old.png", "Stopped.");
    // A retry clears the error but keeps the old output path, whereas marking the item as running
    // clears both.
    s.retry(a);
    EXPECT_EQ(s.item(a)->second.state, ExportQueueItemState::pending);
    EXPECT_FALSE(s.item(a)->second.errorText);
    EXPECT_EQ(s.item(a)->second.outputPath, (f.dir / "old.png").string());

    fs::create_directories(f.dir / "new");
    // With no new source and only a new folder, the item keeps its source and the file name of its
    // last intended output: /o/two.png becomes two.png inside the new folder.
    auto moved = s.reselect(job.id, a, std::nullopt, f.dir / "new");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->intendedOutputPath, (f.dir / "new" / "two.png").string());
    EXPECT_EQ(moved->sourceName, "a.jpg");

    s.mark(job.id, b, ExportQueueItemState::failed, std::nullopt, "bad");
    s.mark(job.id, a, ExportQueueItemState::completed, f.dir / "a.png");
    // Item a is completed and so not retryable, which leaves b. A failed item is not pending
    // either, so this job is missing from pendingJobs while it is still in the queue.
    auto retryable = s.retryableItems(job.id);
    ASSERT_EQ(retryable.size(), 1u);
    EXPECT_EQ(retryable[0].id, b);
    EXPECT_TRUE(s.pendingJobs().empty());

    // Last item completed: the whole job leaves the queue and the file.
    s.mark(job.id, b, ExportQueueItemState::completed, f.dir / "b.png");
    EXPECT_TRUE(s.jobs().empty());
    EXPECT_TRUE(Json::parse(readText(f.queue))["jobs"].empty());
}

TEST(ExportQueueStore, PruneDeclinedJobOnlyWhenEveryItemStopped) {
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
    s.mark(job.id, job.items[0].id, ExportQueueItemState::stopped);
    s.mark(job.id, job.items[1].id, ExportQueueItemState::failed);
    // A failed item beside a stopped one is enough to keep the job. The refusal must leave the job
    // in place, since the next mark still has to find it.
    EXPECT_FALSE(s.pruneDeclinedJob(job.id));
    s.mark(job.id, job.items[1].id, ExportQueueItemState::stopped);
    EXPECT_TRUE(s.pruneDeclinedJob(job.id));
    EXPECT_TRUE(s.jobs().empty());
}

TEST(ExportQueueStore, FailedCommitLeavesFileAndJobsAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0]}, snapshot(), false, false);
    const std::string bytes = readText(f.queue);
    ::chmod(f.dir.path().c_str(), 0500);
    try {
        s.mark(job.id, job.items[0].id, ExportQueueItemState::failed, std::nullopt, "x");
        // ADD_FAILURE does not leave the test, so the folder gets its write permission back even
        // when the mark wrongly succeeds. With the folder at 0500, no file can be created or
        // renamed in it.
        ADD_FAILURE() << "expected a failure";
    } catch (const ExportQueueError& e) {
        EXPECT_EQ(e.kind(), ExportQueueError::Case::state);
        // Only the start of the message is compared; what follows the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("The export queue could not be saved: ", 0), 0u);
    }
    ::chmod(f.dir.path().c_str(), 0700);
    EXPECT_EQ(readText(f.queue), bytes);
    // The failed mark must not show in memory either, or the store would disagree with its file
    // until the next load.
    EXPECT_EQ(s.jobs()[0].items[0].state, ExportQueueItemState::pending);
}

TEST(ExportQueueStore, FaultInjectedCommitThrowsStateAndKeepsJobs) {
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0]}, snapshot(), false, false);
    const std::string bytes = readText(f.queue);
    // Armed only after enqueue, whose own commit would otherwise take the failure. It is reset
    // before the second half, so the exception there can come only from the bad value.
    pelorin::platform::files::FaultInjection::failNth(1);
    EXPECT_THROW(s.mark(job.id, job.items[0].id, ExportQueueItemState::failed), ExportQueueError);
    pelorin::platform::files::FaultInjection::reset();
    EXPECT_EQ(readText(f.queue), bytes);
    EXPECT_EQ(s.jobs()[0].items[0].state, ExportQueueItemState::pending);

    auto bad = snapshot();
    // JSON has no form for NaN, so these options cannot be stored. enqueue must throw and must not
    // leave the new job in memory.
    bad.sizeValue = std::nan("");
    EXPECT_THROW(s.enqueue({f.sources[0]}, bad, false, false), ExportQueueError);
    EXPECT_EQ(s.jobs().size(), 1u);
}

// ---- recovery

namespace {
// A ledger held in a map by operation ID. Discards, clears and sweeps are logged in events;
// lookups and reconcile leave no trace there.
struct FakeLedger {
    std::map<std::string, RecoveryLedger::Record> records;
    std::vector<std::string> events;
    // The callbacks capture this, so the FakeLedger has to stay where it is and outlive the ledger
    // made from it. confirmPublished is left unset; a test that needs it assigns it afterwards.
    RecoveryLedger ledger() {
        RecoveryLedger l;
        l.record = [this](const std::string& id) -> std::optional<RecoveryLedger::Record> {
            auto it = records.find(id);
            if (it == records.end()) return std::nullopt;
            return it->second;
        };
        l.all = [this] {
            std::vector<RecoveryLedger::Record> out;
            for (auto& [k, v] : records) out.push_back(v);
            return out;
        };
        // Discarding removes the staged file along with the record, while clear drops the record
        // alone. The error code keeps an already missing staged file from throwing, as in the row
        // where neither file exists.
        l.discard = [this](const RecoveryLedger::Record& r) {
            events.push_back("discard " + r.operationID);
            std::error_code ec;
            fs::remove(r.stagedPath, ec);
            records.erase(r.operationID);
        };
        l.clear = [this](const std::string& id) {
            events.push_back("clear " + id);
            records.erase(id);
        };
        l.removeOrphanedStages = [this] { events.push_back("sweep"); };
        // Judges by the stage name and by which files exist. "published" counts as done whatever
        // is on disk; "publishing" counts as done only when the staged file is gone and the output
        // is there, since the move has then happened. Anything else is exported again.
        l.reconcile = [](const std::string& stage, bool staged, bool output) {
            if (stage == "published" || (stage == "publishing" && !staged && output))
                return RecoveryLedger::Verdict::alreadyPublished;
            return RecoveryLedger::Verdict::reexport;
        };
        return l;
    }
};
} // namespace

TEST(ExportQueueStore, RecoveryDecisionTable) {
    struct Case {
        const char* name;
        ExportQueueItemState state;
        bool hasOutputPath;
        const char* stage; // nullptr: no record
        bool staged;
        bool output;
        ExportQueueItemState expected;
        const char* event; // expected settle event prefix, or nullptr
    };
    // For "publishing" the files decide. The output alone means the item completed; with both
    // files present the staged one was never moved, so it is discarded and the item waits again. A
    // failed item keeps its state, but its record is settled all the same.
    const Case cases[] = {
        {"running, planned, staged", ExportQueueItemState::running, false, "planned", true, false,
         ExportQueueItemState::pending, "discard"},
        {"running, publishing, output only", ExportQueueItemState::running, false, "publishing", false, true,
         ExportQueueItemState::completed, "clear"},
        {"running, publishing, both", ExportQueueItemState::running, false, "publishing", true, true,
         ExportQueueItemState::pending, "discard"},
        {"running, publishing, neither", ExportQueueItemState::running, false, "publishing", false, false,
         ExportQueueItemState::pending, "discard"},
        {"running, no record", ExportQueueItemState::running, false, nullptr, false, false,
         ExportQueueItemState::pending, nullptr},
        {"completed with output, published", ExportQueueItemState::completed, true, "published", false, true,
         ExportQueueItemState::completed, "clear"},
        {"failed, planned", ExportQueueItemState::failed, false, "planned", true, false, ExportQueueItemState::failed,
         "discard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto s = f.store();
        // A second pending item keeps the job in the file even when the first completes.
        auto job = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
        const auto& item = job.items[0];
        // An error text is given even to running items, so that recovery has something to clear
        // and the check on errorText means something.
        s.mark(job.id, item.id, c.state, c.hasOutputPath ? std::optional<fs::path>(f.dir / "out.png") : std::nullopt,
               "old error");
        FakeLedger fake;
        const fs::path staged = f.dir / ".pelorin-op-x.tmp";
        const fs::path output = f.dir / "out.png";
        if (c.staged) writeText(staged, "staged");
        if (c.output) writeText(output, "out");
        if (c.stage) fake.records[*item.operationID] = {*item.operationID, c.stage, staged, output};
        auto ledger = fake.ledger();
        s.recoverInterruptedWork(&ledger);
        const auto after = s.item(item.id)->second;
        EXPECT_EQ(after.state, c.expected);
        if (c.expected == ExportQueueItemState::completed) EXPECT_EQ(after.outputPath, output.string());
        if (c.state == ExportQueueItemState::running) EXPECT_FALSE(after.errorText);
        if (c.event) {
            // Two events are the least possible with a record: settling it, then the sweep.
            ASSERT_GE(fake.events.size(), 2u);
            EXPECT_EQ(fake.events[0].rfind(c.event, 0), 0u) << fake.events[0];
        }
        // The sweep comes last in each row, also in the one where no record had to be settled.
        EXPECT_EQ(fake.events.back(), "sweep");
        EXPECT_TRUE(fake.records.empty());
        // An older output beside a staged file is never touched.
        if (c.output) EXPECT_TRUE(fs::exists(output));
        // Recovery's changes are on disk.
        EXPECT_EQ(f.store().jobs(), s.jobs());
    }
}

TEST(ExportQueueStore, RecoveryDropsDeclinedJobsAndWritesNothingWhenIdle) {
    Fixture f;
    auto s = f.store();
    auto declined = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
    auto kept = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
    // Now both items of the first job are stopped, while the other job gets one stopped item and
    // keeps one pending.
    for (const auto& i : declined.items) s.mark(declined.id, i.id, ExportQueueItemState::stopped);
    s.mark(kept.id, kept.items[0].id, ExportQueueItemState::stopped);
    // A null ledger is accepted: no records are consulted, but a job whose items are all stopped
    // still leaves the queue.
    s.recoverInterruptedWork(nullptr);
    ASSERT_EQ(s.jobs().size(), 1u);
    EXPECT_EQ(s.jobs()[0].id, kept.id);

    // The first recovery has done all there was to do, so a second one, this time with an empty
    // ledger, must not rewrite the file even with the same contents.
    const auto stamp = fs::last_write_time(f.queue);
    const std::string bytes = readText(f.queue);
    FakeLedger fake;
    auto ledger = fake.ledger();
    s.recoverInterruptedWork(&ledger);
    EXPECT_EQ(readText(f.queue), bytes);
    EXPECT_EQ(fs::last_write_time(f.queue), stamp);
}

TEST(ExportQueueStore, RecoveryWithUnconfirmedPublicationReexports) {
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0]}, snapshot(), false, false);
    const auto& item = job.items[0];
    s.mark(job.id, item.id, ExportQueueItemState::running);
    writeText(f.dir / "out.png", "someone else's file");
    FakeLedger fake;
    // Going by the stage alone, reconcile would call this already published, and a file does exist
    // at the output path.
    fake.records[*item.operationID] = {*item.operationID, "published", f.dir / ".staged", f.dir / "out.png"};
    auto ledger = fake.ledger();
    // A refusal here overrules that verdict: the item goes back to pending, and the file at the
    // output path is left as it is.
    ledger.confirmPublished = [](const RecoveryLedger::Record&) { return false; };
    s.recoverInterruptedWork(&ledger);
    EXPECT_EQ(s.item(item.id)->second.state, ExportQueueItemState::pending);
    EXPECT_EQ(readText(f.dir / "out.png"), "someone else's file");
}

TEST(ExportQueueStore, RecoveryKeepsRecordsWhenTheQueueCannotBeSaved) {
    Fixture f;
    auto s = f.store();
    auto job = s.enqueue({f.sources[0]}, snapshot(), false, false);
    const auto& item = job.items[0];
    s.mark(job.id, item.id, ExportQueueItemState::running);
    FakeLedger fake;
    writeText(f.dir / ".staged", "x");
    fake.records[*item.operationID] = {*item.operationID, "planned", f.dir / ".staged", f.dir / "out.png"};
    auto ledger = fake.ledger();
    // Armed after the setup's own commits, so the save inside recovery is the one that fails.
    // Recovery does not let that failure escape as an exception.
    pelorin::platform::files::FaultInjection::failNth(1);
    s.recoverInterruptedWork(&ledger);
    pelorin::platform::files::FaultInjection::reset();
    EXPECT_EQ(s.item(item.id)->second.state, ExportQueueItemState::running);
    // Records are settled only after the queue is saved. If the discard came first, the staged
    // file and its record would be gone while the queue still said running, and a later launch
    // would have nothing to judge by.
    EXPECT_EQ(fake.records.size(), 1u);
    EXPECT_EQ(fake.events, std::vector<std::string>{"sweep"});
}

// The destination of a record is on a drive that is not mounted at this launch: nothing is decided,
// the record stays, and the item waits as pending; once the folder is back, the next launch judges
// it, also when the item was tried meanwhile and failed.
TEST(ExportQueueStore, RecoveryWaitsForAnUnreachableFolder) {
    struct Case {
        ExportQueueItemState state;
        bool publishedBeforeTheCrash;
        // whileAway is the state expected while the folder is missing; once is the state after it
        // is back and a new store has run recovery.
        ExportQueueItemState whileAway, once;
    };
    using S = ExportQueueItemState;
    // The failed row stays failed while the folder is away and becomes completed when the output
    // is found. The last row starts as pending, the state that a first recovery leaves behind for
    // a running item.
    const Case cases[] = {
        {S::running, true, S::pending, S::completed},
        {S::running, false, S::pending, S::pending},
        {S::failed, true, S::failed, S::completed},
        {S::pending, true, S::pending, S::completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)) + (c.publishedBeforeTheCrash ? ", published" : ", staged"));
        Fixture f;
        auto s = f.store();
        auto job = s.enqueue({f.sources[0], f.sources[1]}, snapshot(), false, false);
        const auto& item = job.items[0];
        s.mark(job.id, item.id, c.state);
        const fs::path drive = f.dir / "drive", away = f.dir / "away";
        const fs::path staged = drive / ".pelorin-op-x.tmp", output = drive / "out.png";
        // Only "away" is created. "drive" does not exist yet, so the paths in both records lie in
        // a missing folder, while the image waits under its final name.
        fs::create_directories(away);
        writeText(away / (c.publishedBeforeTheCrash ? "out.png" : ".pelorin-op-x.tmp"), "image");
        FakeLedger fake;
        fake.records[*item.operationID] = {*item.operationID, "publishing", staged, output};
        // A record of another item, also on the drive.
        fake.records["op-other"] = {"op-other", "planned", drive / ".pelorin-op-other.tmp", drive / "b.png"};
        auto ledger = fake.ledger();
        s.recoverInterruptedWork(&ledger);
        EXPECT_EQ(s.item(item.id)->second.state, c.whileAway);
        EXPECT_EQ(fake.records.size(), 2u);
        // Neither record may be discarded or cleared while its folder is missing, but the sweep
        // still runs.
        EXPECT_EQ(fake.events, std::vector<std::string>{"sweep"});

        // The rename makes the recorded paths valid in one step. The same ledger then meets a new
        // store, so the verdict rests on the queue file and the records that were kept.
        fs::rename(away, drive);
        auto relaunched = f.store();
        relaunched.recoverInterruptedWork(&ledger);
        EXPECT_EQ(relaunched.item(item.id)->second.state, c.once);
        if (c.once == S::completed) EXPECT_EQ(relaunched.item(item.id)->second.outputPath, output.string());
        // The record of the other operation goes too, although no item in this queue carries its
        // ID.
        EXPECT_TRUE(fake.records.empty());
    }
}
