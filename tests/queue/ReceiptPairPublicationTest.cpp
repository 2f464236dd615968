#include "queue/ReceiptPairPublication.h"
#include "ReceiptFixtures.h"
#include "platform/Files.h"
#include "queue/ReceiptError.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace pelorin;
using namespace pelorin::queue;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

// A publishing scene: an output folder, a journal root, and helpers to stage an image with its receipt.
struct Scene {
    testkit::TempHome home;
    testkit::TempDir dir;
    fs::path output = dir / "photo_400x300.png";
    fs::path staged = dir / ".pelorin-op-1.tmp";
    fs::path root = dir / "journals";
    bool beside = false;

    fs::path receipt() const { return ReceiptLocation::receiptPath(output, beside); }

    void stage(const std::string& imageBytes, const std::string& created = "2025-01-31T09:05:00Z") {
        testkit::writeText(staged, imageBytes);
        json r = test::validReceipt();
        r["created"] = created;
        r["output_sha256"] = *Receipt::sha256(staged);
        Receipt::write(r, staged);
    }

    // An existing published pair at the output, made through a complete publication.
    void publishOldPair() {
        stage("old image", "2024-01-01T00:00:00Z");
        auto p = ReceiptPairPublication::prepare(staged, output, root, beside);
        p.publish(false);
    }

    // "old", "new" or "none"; fails the test when image and receipt do not belong together.
    std::string pairState() const {
        bool hasImage = fs::exists(output), hasReceipt = fs::exists(receipt());
        if (!hasImage && !hasReceipt) return "none";
        if (hasImage != hasReceipt)
            return "mixed: image " + std::to_string(hasImage) + " receipt " + std::to_string(hasReceipt);
        auto doc = json::parse(testkit::readText(receipt()));
        if (doc.value("output_sha256", "") != *Receipt::sha256(output)) return "mixed: receipt does not match image";
        std::string image = testkit::readText(output);
        return image == "old image" ? "old" : image == "new image" ? "new" : "unknown: " + image;
    }
};

} // namespace

TEST(ReceiptPairPublication, FirstExportPublishesBothAndLeavesNoJournal) {
    Scene s;
    s.stage("new image");
    auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    EXPECT_FALSE(p.manifest().hadImage);
    EXPECT_FALSE(p.manifest().hadReceipt);
    EXPECT_TRUE(fs::exists(p.directory() / "new-receipt"));
    EXPECT_TRUE(fs::exists(p.directory() / "journal.json"));
    EXPECT_FALSE(fs::exists(p.directory() / "old-image"));
    EXPECT_FALSE(fs::exists(s.output)); // nothing visible yet
    EXPECT_EQ(p.directory().filename().string().size(), 36u);

    p.publish(false);
    EXPECT_EQ(s.pairState(), "new");
    EXPECT_FALSE(fs::exists(s.staged));
    EXPECT_FALSE(fs::exists(s.staged.string() + ".pelorinreceipt"));
    EXPECT_TRUE(entries(s.root).empty());
    EXPECT_EQ(s.receipt().parent_path(), s.home.dataHome() / "Pelorin" / "Receipts");
}

TEST(ReceiptPairPublication, RefusesAReceiptThatIsNotTheImages) {
    Scene s;
    s.stage("new image");
    testkit::writeText(s.staged, "other bytes"); // the image changed after its receipt was written
    try {
        ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
        FAIL();
    } catch (const Receipt::InvalidDocument& e) {
        EXPECT_STREQ(e.what(), "Invalid receipt: output_sha256 must match staged image. Nothing was published.");
    }
    EXPECT_FALSE(fs::exists(s.root));

    for (json value : {json(nullptr), json(5), json("abc")}) {
        json r = test::validReceipt();
        r["output_sha256"] = value;
        platform::files::writeAtomic(s.staged.string() + ".pelorinreceipt", r.dump());
        EXPECT_THROW(ReceiptPairPublication::prepare(s.staged, s.output, s.root, false), Receipt::InvalidDocument);
    }
    platform::files::writeAtomic(s.staged.string() + ".pelorinreceipt", "{not json");
    EXPECT_THROW(ReceiptPairPublication::prepare(s.staged, s.output, s.root, false), PublicationError);
    fs::remove(s.staged.string() + ".pelorinreceipt");
    EXPECT_THROW(ReceiptPairPublication::prepare(s.staged, s.output, s.root, false), platform::files::FileError);
    EXPECT_FALSE(fs::exists(s.root));
}

TEST(ReceiptPairPublication, ReplacementAndRollbackRestoreTheOldPairByteForByte) {
    Scene s;
    s.publishOldPair();
    std::string oldReceipt = testkit::readText(s.receipt());
    s.stage("new image");
    auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    EXPECT_TRUE(p.manifest().hadImage);
    EXPECT_TRUE(p.manifest().hadReceipt);
    // Not replacing while a file stands there fails; rollback keeps the old pair.
    EXPECT_THROW(p.publish(false), platform::files::FileError);
    p.rollback();
    EXPECT_EQ(s.pairState(), "old");
    EXPECT_EQ(testkit::readText(s.receipt()), oldReceipt);
    EXPECT_TRUE(entries(s.root).empty());
    EXPECT_TRUE(fs::exists(s.staged)); // the staged image is the producer's to remove

    s.stage("new image"); // the staged receipt went with the rollback's cleanup
    auto again = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    again.publish(true);
    EXPECT_EQ(s.pairState(), "new");
}

TEST(ReceiptPairPublication, RollbackLeavesFilesItDidNotWrite) {
    Scene s;
    s.stage("new image");
    auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    // Another program created the output after the journal was made.
    testkit::writeText(s.output, "someone else's file");
    EXPECT_THROW(p.publish(false), platform::files::FileError);
    p.rollback();
    EXPECT_EQ(testkit::readText(s.output), "someone else's file");
    EXPECT_TRUE(entries(s.root).empty());
}

namespace {

// Runs `body` in a child process with PELORIN_TEST_KILL_AT set; returns the signal that ended it (0 if none).
int runChild(const std::string& crashAt, const std::function<void()>& body) {
    std::vector<std::string> environment{"PELORIN_TESTING=1"};
    if (!crashAt.empty()) environment.push_back("PELORIN_TEST_KILL_AT=" + crashAt);
    const auto child = testkit::Process::fork(
                           [&] {
                               body();
                               return 0;
                           },
                           {.environment = environment})
                           .wait(std::chrono::minutes(1));
    return child.signal ? child.signal : -child.status;
}

} // namespace

// Two programs that share no data folder (two users, two homes) write the same photo with the same
// settings into one folder: the same bytes under the same name. The one that comes second finds
// the name taken; rolling back, or recovering after a kill, it must not take the first one's image
// or receipt for its own because the bytes are equal.
TEST(ReceiptPairPublication, AWriterThatFoundTheNameTakenRemovesNothingOfTheWinnersPair) {
    enum class Loser { rollsBack, isKilledThenRecovers };
    for (Loser loser : {Loser::rollsBack, Loser::isKilledThenRecovers}) {
        SCOPED_TRACE(loser == Loser::rollsBack ? "publish fails, rollback" : "killed before publish, recovery");
        Scene s;
        s.beside = true; // both receipts go to the one name beside the image
        const fs::path winnerStaged = s.dir / ".pelorin-op-winner.tmp", winnerRoot = s.dir / "winner-journals";
        const auto stageAt = [&](const fs::path& staged, const std::string& created) {
            testkit::writeText(staged, "new image");
            json r = test::validReceipt();
            r["created"] = created;
            r["output_sha256"] = *Receipt::sha256(staged);
            Receipt::write(r, staged);
        };
        stageAt(s.staged, "2025-01-31T09:05:00Z");
        stageAt(winnerStaged, "2025-01-31T09:05:01Z");
        ASSERT_EQ(testkit::readText(s.staged), testkit::readText(winnerStaged));

        // The loser gets as far as its journal; then the winner publishes the same name.
        std::optional<ReceiptPairPublication> prepared;
        if (loser == Loser::rollsBack) {
            prepared = ReceiptPairPublication::prepare(s.staged, s.output, s.root, true);
        } else {
            ASSERT_EQ(runChild("prepare.wroteJournal",
                               [&] { ReceiptPairPublication::prepare(s.staged, s.output, s.root, true); }),
                      SIGKILL);
        }
        ReceiptPairPublication::prepare(winnerStaged, s.output, winnerRoot, true).publish(false);
        const std::string winnersReceipt = testkit::readText(s.receipt());

        if (loser == Loser::rollsBack) {
            try {
                prepared->publish(false);
                ADD_FAILURE() << "published over the winner's image";
            } catch (const platform::files::FileError& e) {
                EXPECT_EQ(e.code(), EEXIST);
            }
            prepared->rollback();
            EXPECT_TRUE(fs::exists(s.staged)); // still the loser's, for its producer to number or remove
        } else {
            EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
            EXPECT_FALSE(fs::exists(s.staged)); // a killed writer's staged image goes with its journal
        }
        EXPECT_EQ(s.pairState(), "new");
        EXPECT_EQ(testkit::readText(s.receipt()), winnersReceipt);
        EXPECT_TRUE(entries(s.root).empty());
    }
}

TEST(ReceiptPairPublication, SettingChangeLeavesTheOtherLocationAlone) {
    Scene s;
    s.publishOldPair(); // receipts folder
    fs::path stored = s.receipt();
    std::string storedBytes = testkit::readText(stored);
    s.beside = true;
    s.stage("new image");
    auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, true);
    EXPECT_TRUE(p.manifest().hadImage);
    EXPECT_FALSE(p.manifest().hadReceipt);
    p.publish(true);
    EXPECT_EQ(s.pairState(), "new");
    EXPECT_EQ(testkit::readText(stored), storedBytes);
}

TEST(ReceiptPairPublication, ManifestRoundTripsAndEscapesSlashes) {
    ReceiptPairPublication::Manifest m{.output = "/out/a b%.png",
                                       .staged = "/out/.pelorin-op-x.tmp",
                                       .newHash = std::string(64, 'c'),
                                       .hadImage = true,
                                       .hadReceipt = false,
                                       .receipt = fs::path("/r/ü.pelorinreceipt")};
    std::string text = m.encode();
    EXPECT_NE(text.find(R"("output":"file:\/\/\/out\/a%20b%25.png")"), std::string::npos) << text;
    EXPECT_EQ(ReceiptPairPublication::Manifest::decode(text), m);
    auto withoutReceipt = json::parse(text);
    withoutReceipt.erase("receipt");
    withoutReceipt["unknown"] = 1;
    auto decoded = ReceiptPairPublication::Manifest::decode(withoutReceipt.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->receiptPath(), fs::path("/out/a b%.png.pelorinreceipt"));
    auto missing = json::parse(text);
    missing.erase("hadImage");
    EXPECT_FALSE(ReceiptPairPublication::Manifest::decode(missing.dump()));
    EXPECT_FALSE(ReceiptPairPublication::Manifest::decode("[]"));
}

TEST(ReceiptPairPublication, RecoverAllSettlesEachStateAndIsIdempotent) {
    Scene s;
    s.publishOldPair();
    // A journal that never got its manifest, and a stray file: both simply go.
    platform::files::createDirectories(s.root / "ABC");
    testkit::writeText(s.root / "ABC" / "new-receipt", "{}");
    testkit::writeText(s.root / "stray", "x");
    // Interrupted after prepare: rolled back.
    s.stage("new image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    auto report = ReceiptPairPublication::recoverAll(s.root);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(s.pairState(), "old");
    EXPECT_TRUE(entries(s.root).empty());

    // Interrupted after the image move: finished.
    s.stage("new image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    platform::files::moveReplacing(s.staged, s.output);
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
    EXPECT_EQ(s.pairState(), "new");
    EXPECT_FALSE(fs::exists(s.staged.string() + ".pelorinreceipt"));
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
    EXPECT_EQ(s.pairState(), "new");

    // Output deleted after the move: rolled back to the previous pair.
    s.stage("newer image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    platform::files::moveReplacing(s.staged, s.output);
    fs::remove(s.output);
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
    EXPECT_EQ(s.pairState(), "new");
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.dir / "no-such-root").ok());
}

TEST(ReceiptPairPublication, DamagedJournalIsSetAsideAndRecoveryGoesOn) {
    Scene s;
    s.publishOldPair();
    platform::files::createDirectories(s.root / "DAMAGED");
    testkit::writeText(s.root / "DAMAGED" / "journal.json", "{\"output\": 3}");
    s.stage("new image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    auto report = ReceiptPairPublication::recoverAll(s.root);
    ASSERT_EQ(report.setAside.size(), 1u);
    EXPECT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.setAside[0], ReceiptPairPublication::setAsideRoot(s.root) / "DAMAGED");
    EXPECT_EQ(testkit::readText(report.setAside[0] / "journal.json"), "{\"output\": 3}");
    EXPECT_EQ(s.pairState(), "old"); // the good journal was still rolled back
    EXPECT_TRUE(entries(s.root).empty());
}

TEST(ReceiptPairPublication, KilledAtEveryStepRecoversToOnePair) {
    for (bool replacing : {false, true}) {
        for (const std::string& point : ReceiptPairPublication::crashPoints()) {
            Scene s;
            if (replacing) s.publishOldPair();
            s.stage("new image");
            bool rollbackPath = point.rfind("rollback.", 0) == 0;
            int signal = runChild(point, [&] {
                auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
                if (rollbackPath) {
                    // The image moved, then installing the receipt failed: the producer rolls back.
                    platform::files::moveReplacing(s.staged, s.output);
                    p.rollback();
                } else {
                    p.publish(replacing);
                }
            });
            ASSERT_EQ(signal, SIGKILL) << point << " was not reached";
            int recovered = runChild("", [&] {
                if (!ReceiptPairPublication::recoverAll(s.root).ok()) ::_exit(4);
            });
            EXPECT_EQ(recovered, 0) << point;
            std::string state = s.pairState();
            std::string before = replacing ? "old" : "none";
            EXPECT_TRUE(state == before || state == "new") << point << " replacing=" << replacing << ": " << state;
            EXPECT_TRUE(entries(s.root).empty()) << point;
            // A staged receipt from before the manifest existed is the ledger's to sweep, not recovery's.
            if (point.rfind("prepare.", 0) != 0 || point == "prepare.wroteJournal")
                EXPECT_FALSE(fs::exists(s.staged.string() + ".pelorinreceipt")) << point;
        }
    }
}

TEST(ReceiptPairPublication, FailingEachFileOperationInTurnKeepsAConsistentPair) {
    namespace files = platform::files;
    for (bool replacing : {false, true}) {
        // One run without faults counts the operations a publication performs.
        int total = 0;
        {
            Scene s;
            if (replacing) s.publishOldPair();
            s.stage("new image");
            int before = files::FaultInjection::operationsSoFar();
            auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
            p.publish(replacing);
            total = files::FaultInjection::operationsSoFar() - before;
        }
        ASSERT_GT(total, 5);
        for (int n = 1; n <= total; ++n) {
            Scene s;
            if (replacing) s.publishOldPair();
            s.stage("new image");
            files::FaultInjection::failNth(files::FaultInjection::operationsSoFar() + n);
            bool failed = false;
            try {
                auto p = ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
                try {
                    p.publish(replacing);
                } catch (const std::exception&) {
                    failed = true;
                    p.rollback(); // as the producer does
                }
            } catch (const std::exception&) {
                failed = true;
            }
            files::FaultInjection::reset();
            EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok()) << n;
            std::string state = s.pairState();
            std::string before = replacing ? "old" : "none";
            // A reported failure leaves the previous pair; success leaves the new one.
            EXPECT_EQ(state, failed ? before : "new") << "n=" << n << " replacing=" << replacing;
            EXPECT_TRUE(entries(s.root).empty()) << n;
        }
    }
}

// A drive unplugged between the image move and the receipt install: the journal, the only copy of
// the new receipt, waits untouched until the folder is back, and is then finished.
TEST(ReceiptPairPublication, AJournalWhoseFolderCannotBeReachedWaitsForIt) {
    for (bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "receipt beside the image" : "receipt in the data folder");
        Scene s;
        s.beside = beside;
        const fs::path drive = s.dir / "drive", unplugged = s.dir / "unplugged";
        s.output = drive / "photo_400x300.png";
        s.staged = drive / ".pelorin-op-1.tmp";
        platform::files::createDirectories(drive);
        s.stage("new image");
        auto publication = ReceiptPairPublication::prepare(s.staged, s.output, s.root, s.beside);
        platform::files::moveNoReplace(s.staged, s.output);
        const std::string journal = testkit::readText(publication.directory() / "journal.json");
        fs::rename(drive, unplugged);

        auto report = ReceiptPairPublication::recoverAll(s.root);
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.deferred, std::vector<fs::path>{publication.directory()});
        EXPECT_EQ(testkit::readText(publication.directory() / "journal.json"), journal);
        EXPECT_TRUE(fs::exists(publication.directory() / "new-receipt"));

        fs::rename(unplugged, drive);
        report = ReceiptPairPublication::recoverAll(s.root);
        EXPECT_TRUE(report.ok());
        EXPECT_TRUE(report.deferred.empty());
        EXPECT_EQ(s.pairState(), "new");
        EXPECT_TRUE(entries(s.root).empty());
    }
}

TEST(ReceiptPairPublication, RecoveryHooksChooseJournalsAndHearOfEachRollback) {
    Scene s;
    s.publishOldPair();
    s.stage("new image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    // Another journal that never got its manifest: mid-session it may be one being prepared.
    platform::files::createDirectories(s.root / "ABC");
    std::vector<fs::path> rolledBack;
    ReceiptPairPublication::RecoveryHooks hooks;
    hooks.include = [](const ReceiptPairPublication::Manifest& m) { return m.staged.filename() == "other"; };
    hooks.beforeRollback = [&](const ReceiptPairPublication::Manifest& m) { rolledBack.push_back(m.staged); };
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root, hooks).ok());
    EXPECT_EQ(entries(s.root).size(), 2u);
    EXPECT_TRUE(rolledBack.empty());

    hooks.include = [&](const ReceiptPairPublication::Manifest& m) { return m.staged == s.staged; };
    EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root, hooks).ok());
    EXPECT_EQ(rolledBack, std::vector<fs::path>{s.staged});
    EXPECT_EQ(s.pairState(), "old");
    EXPECT_EQ(entries(s.root), std::vector<fs::path>{s.root / "ABC"});

    // A hook that fails keeps the journal for a later launch.
    s.stage("new image");
    ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
    hooks.include = {};
    hooks.beforeRollback = [](const ReceiptPairPublication::Manifest&) { throw std::runtime_error("ledger"); };
    auto report = ReceiptPairPublication::recoverAll(s.root, hooks);
    EXPECT_EQ(report.problems, std::vector<std::string>{"ledger"});
    EXPECT_EQ(entries(s.root).size(), 1u); // "ABC" went at this launch-like pass; the journal stays
}

TEST(ReceiptPairPublication, RecoveryRemovesTheStagedImageItsJournalNamesAndNothingElse) {
    // Killed after prepare, before the move: the staged image stays beside the output until recovery.
    {
        Scene s;
        s.publishOldPair();
        s.stage("new image");
        ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
        ASSERT_TRUE(fs::exists(s.staged));
        EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
        EXPECT_EQ(s.pairState(), "old");
        EXPECT_FALSE(fs::exists(s.staged)) << "the staged image the journal names was left";
        EXPECT_FALSE(fs::exists(s.staged.string() + ".pelorinreceipt"));
    }
    // A journal whose "staged" is not a staged name of ours: that file is someone else's.
    {
        Scene s;
        s.staged = s.dir / "holiday.png";
        s.stage("new image");
        ReceiptPairPublication::prepare(s.staged, s.output, s.root, false);
        EXPECT_TRUE(ReceiptPairPublication::recoverAll(s.root).ok());
        EXPECT_EQ(s.pairState(), "none");
        EXPECT_TRUE(fs::exists(s.staged));
    }
}
