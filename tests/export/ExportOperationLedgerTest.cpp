/*
 * Checks the on-disk record of exports in progress, and the rule that decides after an
 * interruption whether an item is exported again or counts as done. The tests that touch the disk
 * build records with makeRecord, write them to a ledger inside a temporary folder, place staged
 * and output files as an interrupted export would leave them, and then look at what remains. A
 * record moves through planned, publishing and published, and that stage, together with which
 * files exist, decides the verdict. Deletion depends on names: a staged file is removed only when
 * its path is the one the ledger derives for that record.
 */
#include "export/ExportOperationLedger.h"
#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace pelorin;
using namespace pelorin::exporting;
namespace fs = std::filesystem;
using Stage = ExportOperationRecord::Stage;

namespace {

// Upper case matters here: the operation ID lowercases the item, while the record's itemID field
// keeps it as given.
const std::string kItem = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kJob = "6F1C2A9E-4B7D-4E21-9C3A-2D5B8E0F7A14";

// Pads the number to twelve digits, so 7 gives 00000000-0000-4000-8000-000000000007. That is 36
// characters plus the terminator, which fits the buffer for the small positive numbers used here.
std::string itemUuid(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return text;
}

// Takes the operation ID and the staged path from the ledger's own functions, so the record passes
// the ownership checks in discard and the orphan sweep. Tests that want a foreign record change a
// field afterwards. Only strings are built; no file is created. The item in the output name keeps
// records apart when they share a folder.
ExportOperationRecord makeRecord(const fs::path& outputFolder, const std::string& item, Stage stage, double at) {
    std::string op = ExportOperationLedger::operationID(kJob, item);
    fs::path output = outputFolder / ("out-" + item + ".png");
    return {op,    kJob, item, "/in/photo.png", output.string(), ExportOperationLedger::stagedPath(output, op).string(),
            stage, at};
}

} // namespace

// The operation ID depends on the item alone. Two different jobs give the same ID for the same
// item, and so the same record file name.
TEST(ExportOperationLedger, NamesFollowTheItem) {
    EXPECT_EQ(ExportOperationLedger::operationID(kJob, kItem), "op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(ExportOperationLedger::operationID(itemUuid(1), kItem), "op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The staged file lies in the output's own folder under a dotted name built from the operation
    // ID. Nothing of the output's file name goes into it.
    EXPECT_EQ(ExportOperationLedger::stagedPath("/out/photo.png", "op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
              fs::path("/out/.pelorin-op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp"));
    testkit::TempHome home;
    EXPECT_EQ(ExportOperationLedger::defaultDirectory(), home.dataHome() / "Pelorin" / "Operations");
}

TEST(ExportOperationLedger, RecordFileLayoutAndRoundTrip) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir / "ops");
    // A fraction of .25 is exact in binary, so the expected text below can hold the time without
    // rounding digits.
    auto r = makeRecord("/out", kItem, Stage::planned, 1700000000.25);
    ledger.write(r);
    std::string text = testkit::readText(dir / "ops" / (r.operationID + ".json"));
    // The whole text is compared, which fixes the layout: keys in alphabetical order, no spaces,
    // slashes written as \/, and the stage as a word. A change to any of these fails here even if
    // the record still decodes.
    EXPECT_EQ(text, R"({"intendedOutputPath":"\/out\/out-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.png",)"
                    R"("itemID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","jobID":"6F1C2A9E-4B7D-4E21-9C3A-2D5B8E0F7A14",)"
                    R"("operationID":"op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f","plannedAt":1700000000.25,)"
                    R"("sourcePath":"\/in\/photo.png","stage":"planned",)"
                    R"("stagedPath":"\/out\/.pelorin-op-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp"})");
    EXPECT_EQ(ledger.record(r.operationID), r);
    // Readers accept unescaped slashes and ignore unknown keys; a bad stage or missing key is unreadable.
    auto j = nlohmann::json::parse(text);
    // The JSON library does not escape slashes when it dumps, so this one decode covers both plain
    // slashes and the unknown key.
    j["extra"] = true;
    EXPECT_EQ(ExportOperationRecord::decode(j.dump()), r);
    j["stage"] = "Planned";
    EXPECT_FALSE(ExportOperationRecord::decode(j.dump()));
    // The valid stage is put back first, so that the missing plannedAt is the only reason left for
    // the decode to fail.
    j["stage"] = "planned";
    j.erase("plannedAt");
    EXPECT_FALSE(ExportOperationRecord::decode(j.dump()));
}

TEST(ExportOperationLedger, ListingSkipsStrangersAndSortsByTime) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir.path());
    // The times run 30, 10, 20 against item numbers 1, 2, 3, so a listing ordered by file name or
    // by writing order would not pass as 10, 20, 30.
    ledger.write(makeRecord("/out", itemUuid(1), Stage::planned, 30));
    ledger.write(makeRecord("/out", itemUuid(2), Stage::planned, 10));
    ledger.write(makeRecord("/out", itemUuid(3), Stage::planned, 20));
    testkit::writeText(dir / "notes.txt", "x");
    testkit::writeText(dir / "broken.json", "{");
    // The content is a valid record, so only the upper-case extension keeps it out. If it were
    // read, its time of 5 would stand first in the list.
    testkit::writeText(dir / "upper.JSON", makeRecord("/out", itemUuid(4), Stage::planned, 5).encode());
    // A record that names a path outside the ledger as its identity is not one of ours.
    auto hostile = makeRecord("/out", itemUuid(5), Stage::planned, 1);
    // Used as a file name, this ID would climb out of the ledger folder. The file itself has an
    // ordinary name and decodable fields, so the listing has to judge the ID inside it.
    hostile.operationID = "op-../../x";
    testkit::writeText(dir / "hostile.json", hostile.encode());
    std::vector<double> times;
    for (const auto& r : ledger.all()) times.push_back(r.plannedAt);
    EXPECT_EQ(times, (std::vector<double>{10, 20, 30}));
}

TEST(ExportOperationLedger, AdvanceAndClear) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir.path());
    auto r = makeRecord("/out", kItem, Stage::planned, 1);
    EXPECT_NO_THROW(ledger.advance(r.operationID, Stage::publishing)); // no record: nothing happens
    EXPECT_FALSE(fs::exists(dir / (r.operationID + ".json")));
    ledger.write(r);
    auto before = fs::last_write_time(dir / (r.operationID + ".json"));
    // Advancing to the stage the record already has must not rewrite the file, which the unchanged
    // modification time shows.
    ledger.advance(r.operationID, Stage::planned);
    EXPECT_EQ(fs::last_write_time(dir / (r.operationID + ".json")), before);
    ledger.advance(r.operationID, Stage::publishing);
    EXPECT_EQ(ledger.record(r.operationID)->stage, Stage::publishing);
    EXPECT_TRUE(ledger.clear(r.operationID));
    EXPECT_FALSE(ledger.record(r.operationID));
    // Clearing a record that is already gone still reports success, so a caller can repeat the
    // call.
    EXPECT_TRUE(ledger.clear(r.operationID));
}

// The stage settles two cases alone: planned gives reexport even with an output present, since
// that output may be an older one, and published gives alreadyPublished even with no files. Only
// publishing depends on the disk. It counts as done when the staged file is gone and the output
// exists, which is what a completed move leaves behind. If the staged file is still there, the
// output beside it cannot be taken as the new one.
TEST(ExportReconciler, VerdictTable) {
    struct Row {
        Stage stage;
        bool staged, output;
        ExportReconciliation verdict;
    };
    const auto again = ExportReconciliation::reexport, done = ExportReconciliation::alreadyPublished;
    const Row rows[] = {
        {Stage::planned, false, false, again},    {Stage::planned, true, true, again},
        {Stage::planned, false, true, again},     {Stage::publishing, false, true, done},
        {Stage::publishing, false, false, again}, {Stage::publishing, true, false, again},
        {Stage::publishing, true, true, again},   {Stage::published, false, false, done},
        {Stage::published, true, true, done},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ExportReconciler::reconcile(r.stage, r.staged, r.output), r.verdict)
            << ExportOperationRecord::rawValue(r.stage) << r.staged << r.output;
}

// Records and files as a crash leaves them; the ledger judges them from the disk.
TEST(ExportOperationLedger, VerdictsAfterASimulatedCrash) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir / "ops");
    struct Row {
        const char* moment;
        Stage stage;
        bool staged, output;
        ExportReconciliation verdict;
    };
    const Row rows[] = {
        {"while encoding, older output present", Stage::planned, true, true, ExportReconciliation::reexport},
        {"publishing, before the move", Stage::publishing, true, false, ExportReconciliation::reexport},
        {"publishing, before the move, older output", Stage::publishing, true, true, ExportReconciliation::reexport},
        {"after the move", Stage::publishing, false, true, ExportReconciliation::alreadyPublished},
        {"output deleted meanwhile", Stage::publishing, false, false, ExportReconciliation::reexport},
        {"published, completion unsaved", Stage::published, false, true, ExportReconciliation::alreadyPublished},
    };
    int i = 0;
    for (const auto& row : rows) {
        ++i;
        // Each row gets its own item number, so files left by earlier rows in the shared folder
        // have other names and cannot sway the verdict. The folder is a real one because the
        // ledger looks for the files at the recorded paths.
        auto r = makeRecord(dir.path(), itemUuid(i), row.stage, i);
        ledger.write(r);
        if (row.staged) testkit::writeText(r.stagedPath, "partial");
        if (row.output) testkit::writeText(r.intendedOutputPath, "older");
        // The record is read back from disk before it is judged, so the stage has to survive the
        // write as well.
        EXPECT_EQ(ledger.reconciliation(*ledger.record(r.operationID)), row.verdict) << row.moment;
    }
}

TEST(ExportOperationLedger, DiscardRollsBackAndDeletesOnlyItsOwn) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir / "ops");
    auto r = makeRecord(dir.path(), kItem, Stage::planned, 1);
    ledger.write(r);
    testkit::writeText(r.stagedPath, "partial");
    // A receipt file sits beside the staged file under the same name plus a suffix, and discard
    // has to remove both.
    testkit::writeText(r.stagedPath + ".pelorinreceipt", "{}");
    testkit::writeText(r.intendedOutputPath, "older output");
    ledger.discard(r);
    EXPECT_FALSE(fs::exists(r.stagedPath));
    EXPECT_FALSE(fs::exists(r.stagedPath + ".pelorinreceipt"));
    EXPECT_FALSE(ledger.record(r.operationID));
    // The record names this output, yet discard leaves it alone: an output found at planned comes
    // from an earlier export.
    EXPECT_EQ(testkit::readText(r.intendedOutputPath), "older output");

    // Published with the staged file already gone: rewritten at planned, then deleted, no error.
    auto published = makeRecord(dir.path(), itemUuid(7), Stage::published, 2);
    ledger.write(published);
    EXPECT_NO_THROW(ledger.discard(published));
    EXPECT_FALSE(ledger.record(published.operationID));

    // A record whose staged path is not the ledger's own name never deletes that file.
    auto foreign = makeRecord(dir.path(), itemUuid(8), Stage::planned, 3);
    // Only the staged path is altered; operation ID and output stay regular. The record is still
    // dropped in the end, but the file it points to is kept.
    foreign.stagedPath = (dir / "precious.jpg").string();
    testkit::writeText(foreign.stagedPath, "keep me");
    ledger.write(foreign);
    ledger.discard(foreign);
    EXPECT_EQ(testkit::readText(dir / "precious.jpg"), "keep me");
    EXPECT_FALSE(ledger.record(foreign.operationID));
}

TEST(ExportOperationLedger, SweepDeletesUnfinishedStagesAndLeavesTheRest) {
    testkit::TempDir dir;
    ExportOperationLedger ledger(dir / "ops");
    auto planned = makeRecord(dir.path(), itemUuid(1), Stage::planned, 1);
    auto publishing = makeRecord(dir.path(), itemUuid(2), Stage::publishing, 2);
    auto published = makeRecord(dir.path(), itemUuid(3), Stage::published, 3);
    auto elsewhere = makeRecord(dir.path(), itemUuid(4), Stage::planned, 4);
    // The file name stays exactly what the ledger would choose and only the folder differs, so
    // this case tests the folder and not the name.
    elsewhere.stagedPath = (dir / "sub" / fs::path(elsewhere.stagedPath).filename()).string();
    for (auto* r : {&planned, &publishing, &published, &elsewhere}) {
        ledger.write(*r);
        // Needed for the record in the sub folder, whose parent does not exist yet.
        fs::create_directories(fs::path(r->stagedPath).parent_path());
        testkit::writeText(r->stagedPath, "staged");
    }
    testkit::writeText(dir / "unrelated.png", "x");
    // The name has the ledger's pattern, but no record claims it. A matching name alone is not
    // enough for the sweep to delete a file.
    testkit::writeText(dir / ".pelorin-op-00000000-0000-4000-8000-000000000099.tmp", "no record");

    auto removed = ledger.removeOrphanedStages();
    std::vector<std::string> expected = {planned.stagedPath, publishing.stagedPath};
    // The returned list is compared in order, so the sweep must report its paths sorted as
    // strings.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(fs::exists(published.stagedPath));
    EXPECT_TRUE(fs::exists(elsewhere.stagedPath)); // not beside its recorded output
    EXPECT_TRUE(fs::exists(dir / "unrelated.png"));
    EXPECT_TRUE(fs::exists(dir / ".pelorin-op-00000000-0000-4000-8000-000000000099.tmp"));
    // With its staged file deleted, a record left at publishing would read as already published
    // wherever an older output exists. Setting it back to planned keeps the verdict at reexport.
    EXPECT_EQ(ledger.record(publishing.operationID)->stage, Stage::planned);
    // The sweep removes staged files only; all four records stay in the ledger.
    EXPECT_EQ(ledger.all().size(), 4u);
}

TEST(ExportBookkeepingPending, SummaryLine) {
    ExportBookkeepingPending e("photo_4x.png");
    EXPECT_EQ(e.summaryLine(), "photo_4x.png was exported, but Pelorin could not finish recording it. The file is on "
                               "disk and will not be exported again; the remaining files are paused until this is "
                               "fixed.");
    EXPECT_EQ(e, ExportBookkeepingPending("photo_4x.png"));
}
