// The staged, validated write in its two phases: source protection, replacing, clean-up on every
// failure and on an abandoned staged output, receipts, and what a crash at each step leaves behind.
#include "engine/OutputWriter.h"
#include "engine/EngineTypes.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

using namespace pelorin::engine;
namespace fs = std::filesystem;
using pelorin::testkit::readText;
using pelorin::testkit::writeText;

namespace {

// Builds an 8×6 image of 8-bit samples, with four channels when alpha is asked for and three
// otherwise. The largest sample is 31 * 7 + 5 = 222, so the cast to a byte never wraps. With
// alpha, the fourth sample of a row is 21 + y, which leaves pixels partly transparent and gives
// the flattening tests something to flatten.
PixelImage smallImage(bool alpha = false) {
    auto img = PixelImage::create(8, 6, alpha ? 4 : 3, 8, alpha, ColourSpace::sRGB(), false, true);
    for (int y = 0; y < 6; ++y)
        for (int i = 0; i < 8 * img.channels(); ++i) img.row(y)[i] = static_cast<std::uint8_t>(i * 7 + y);
    return img;
}

// Each test gets its own home and output folder. The source lies in the same folder as the
// outputs, so a test can tell both that the source survived and that nothing else was left beside
// it.
struct OutputWriterTest : ::testing::Test {
    pelorin::testkit::TempHome home;
    pelorin::testkit::TempDir dir;
    SourceImage source;
    void SetUp() override {
        source.path = dir / "source.png";
        writeText(source.path, "source bytes");
        // The hash is taken from the file as just written. A test that edits or deletes the file
        // later makes it disagree with this record, and writing the same bytes back makes it agree
        // again.
        source.sourceHash = pelorin::platform::files::sha256File(source.path);
    }
    // Every entry of the folder except the source.
    std::vector<std::string> entries() const {
        // Hidden names are listed too, so a staged file left behind shows up in the comparisons.
        // Sorting is needed because directory iteration has no defined order.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path() != source.path) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Runs f and returns the kind of the E it throws. An exception of another type passes through and
// fails the test. When nothing is thrown, the recorded failure matters, since the
// value-initialised kind returned afterwards could happen to equal the expected one.
template <class E> typename E::Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.kind();
    }
    ADD_FAILURE() << "did not throw";
    return {};
}

} // namespace

TEST_F(OutputWriterTest, RefusesTheSourceThroughAnyName) {
    const auto image = smallImage();
    fs::create_symlink(source.path, dir / "link.png");
    // A hard link has a path of its own and is no symlink to resolve, so comparing path names
    // cannot reveal it as the source. It has to be recognised as the same file.
    fs::create_hard_link(source.path, dir / "hard.png");
    for (const fs::path& target : {source.path, dir / "link.png", dir / "hard.png", dir / "." / "source.png"}) {
        // Replacing is allowed here so that the refusal must come from source protection. Without
        // it, an existing target would also be a reason to fail with nameTaken.
        EXPECT_EQ(kindOf<SourceProtectionError>(
                      [&] { OutputWriter::write(image, target, source, {.replaceExisting = true}); }),
                  SourceProtectionError::Kind::originalDestination)
            << target;
    }
    EXPECT_EQ(readText(source.path), "source bytes");
    // Both links are still there and no staged file was added, so the refusals left the folder as
    // it was.
    EXPECT_EQ(entries(), (std::vector<std::string>{"hard.png", "link.png"}));
    EXPECT_TRUE(OutputWriter::isSourceDestination(dir / "hard.png", source.path));
    // A destination that does not exist yet is not the source, and asking about it does not throw.
    EXPECT_FALSE(OutputWriter::isSourceDestination(dir / "missing.png", source.path));
}

TEST_F(OutputWriterTest, ChangedOrDeletedSourceFailsEvenAtTheLastCheck) {
    const auto image = smallImage();
    writeText(source.path, "edited");
    EXPECT_EQ(kindOf<SourceProtectionError>([&] { OutputWriter::write(image, dir / "out.png", source, {}); }),
              SourceProtectionError::Kind::changedSource);
    // The original bytes bring the hash back into agreement, so the staging below passes its
    // source check and the failure can arise later.
    writeText(source.path, "source bytes");

    // Changed while the receipt is written: caught by the check before publishing.
    OutputWriter::WriteOptions o;
    o.withReceipt = true;
    o.publication = ReceiptPublication{
        .receiptPath = [](const fs::path& out, bool) { return fs::path(out.string() + ".pelorinreceipt"); },
        .writeStaged =
            [&](const nlohmann::json&, const fs::path& staged) {
                // The receipt is handed to publish, so this callback runs after stage has
                // returned. Deleting the source here therefore gets past the checks made while
                // staging and leaves the one before publishing to notice.
                writeText(OutputWriter::stagedReceiptPath(staged), "{}");
                fs::remove(source.path);
            },
        .prepare = [](const fs::path&, const fs::path&, bool) { return ReceiptPublication::Prepared{}; },
    };
    EXPECT_EQ(kindOf<SourceProtectionError>([&] {
                  OutputWriter::publish(OutputWriter::stage(image, dir / "out.png", source, o),
                                        {.receipt = nlohmann::json::object()});
              }),
              SourceProtectionError::Kind::missingSource); // deleted: said as gone, not as changed
    // The staged image and its staged receipt are both gone, and so is the source, which the
    // callback deleted.
    EXPECT_TRUE(entries().empty()) << entries().size();

    // Loaded without a hash: a deleted source is no reason to refuse.
    source.sourceHash.reset();
    // The source file is still missing from the step above. With no recorded hash there is nothing
    // to compare, and the write goes through.
    EXPECT_NO_THROW(OutputWriter::write(image, dir / "out.png", source, {}));
}

TEST_F(OutputWriterTest, ExistingDestinationIsKeptUnlessReplacing) {
    const auto image = smallImage();
    writeText(dir / "out.png", "old");
    EXPECT_EQ(kindOf<EngineError>([&] { OutputWriter::write(image, dir / "out.png", source, {}); }),
              EngineError::Kind::nameTaken);
    EXPECT_EQ(readText(dir / "out.png"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.png"});

    OutputWriter::write(image, dir / "out.png", source, {.replaceExisting = true});
    // The PNG signature starts with a non-text byte followed by the letters PNG, so characters 1
    // to 3 identify an encoded file without decoding it.
    EXPECT_EQ(readText(dir / "out.png").substr(1, 3), "PNG");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.png"});
}

TEST_F(OutputWriterTest, AFileThatAppearsMeanwhileIsNeverOverwritten) {
    const auto image = smallImage();
    // Replacing is allowed, yet the file did not exist when the write decided to move.
    EXPECT_EQ(kindOf<EngineError>([&] {
                  // Staging finishes while out.png is still absent. The willPublish callback then
                  // creates it, which puts the other file exactly between the decision and the
                  // move.
                  OutputWriter::publish(OutputWriter::stage(image, dir / "out.png", source, {.replaceExisting = true}),
                                        {.willPublish = [&] { writeText(dir / "out.png", "someone else's"); }});
              }),
              EngineError::Kind::nameTaken);
    EXPECT_EQ(readText(dir / "out.png"), "someone else's");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.png"});

    // A caller that numbers its names: the file goes under the name it gives, the other stays.
    // Taken before staging ended, and again just before the move.
    std::vector<fs::path> asked;
    // Records the taken name before numbering the next one. The first call leaves one entry and
    // answers "out 2.png", the second leaves two and answers "out 3.png".
    const auto next = [&](const fs::path& taken) {
        asked.push_back(taken);
        return std::optional(OutputWriter::RenamedOutput{dir / ("out " + std::to_string(asked.size() + 1) + ".png")});
    };
    // Limits the callback to creating the competing file once, however often publishing calls it
    // while it tries new names.
    bool once = false;
    // out.png still holds the other file from the step above. The first answer, "out 2.png", is
    // then taken by willPublish, so a second question is needed and the image ends up as "out
    // 3.png". With renameWhenTaken the taken name leads to whenTaken and not to a nameTaken error.
    OutputWriter::publish(OutputWriter::stage(image, dir / "out.png", source, {.renameWhenTaken = true}),
                          {.willPublish =
                               [&] {
                                   if (!std::exchange(once, true))
                                       writeText(dir / "out 2.png", "taken while publishing");
                               },
                           .whenTaken = next});
    EXPECT_EQ(asked, (std::vector<fs::path>{dir / "out.png", dir / "out 2.png"}));
    EXPECT_EQ(readText(dir / "out.png"), "someone else's");
    EXPECT_EQ(readText(dir / "out 2.png"), "taken while publishing");
    EXPECT_EQ(readText(dir / "out 3.png").substr(1, 3), "PNG");
}

TEST_F(OutputWriterTest, FailuresRemoveOnlyTheWritesOwnStagedFiles) {
    const auto image = smallImage();
    // A failing willPublish.
    EXPECT_THROW(OutputWriter::publish(OutputWriter::stage(image, dir / "out.png", source, {}),
                                       {.willPublish = [] { throw std::runtime_error("vetoed"); }}),
                 std::runtime_error);
    EXPECT_TRUE(entries().empty());

    // A staged output dropped unpublished, for instance when a step between the phases fails.
    {
        // Staging alone already leaves a complete encoded PNG under a hidden name. The object owns
        // that file until it is published or destroyed.
        auto staged = OutputWriter::stage(image, dir / "out.png", source, {});
        EXPECT_EQ(readText(staged.path()).substr(1, 3), "PNG");
        EXPECT_EQ(staged.path().filename().string().rfind(".pelorin-", 0), 0u);
        // Moving hands over the ownership of the file. One entry must remain after the move, and
        // leaving the block must remove it although two objects are destroyed there.
        auto moved = std::move(staged);
        EXPECT_EQ(entries().size(), 1u);
    }
    EXPECT_TRUE(entries().empty());

    // A caller's staged path that already exists is not ours: refused, left alone.
    writeText(dir / ".mine.tmp", "keep me");
    // The write may delete what it created itself, but this file was there first. It has to be
    // refused before a byte is written to it, and the clean-up after the failure must not touch
    // it.
    EXPECT_EQ(kindOf<EngineError>(
                  [&] { OutputWriter::write(image, dir / "out.png", source, {.stagedAt = dir / ".mine.tmp"}); }),
              EngineError::Kind::encode);
    EXPECT_EQ(readText(dir / ".mine.tmp"), "keep me");
    // A staged path that is the destination itself.
    EXPECT_EQ(kindOf<EngineError>(
                  [&] { OutputWriter::write(image, dir / "out.png", source, {.stagedAt = dir / "out.png"}); }),
              EngineError::Kind::encode);
    // The test removes its own file, so that the next check for an empty folder speaks about the
    // write alone.
    fs::remove(dir / ".mine.tmp");

    // A missing disclosure writes nothing at all.
    EXPECT_EQ(kindOf<EngineError>([&] {
                  // A background removal mask is given without any aiDisclosureIDs. The receipt
                  // test passes both and succeeds.
                  OutputWriter::write(image, dir / "out.png", source,
                                      {.backgroundRemovalMask = nlohmann::json::object()});
              }),
              EngineError::Kind::missingDisclosure);
    EXPECT_TRUE(entries().empty());

    // An unwritable folder.
    fs::create_directory(dir / "ro");
    // Read and execute rights allow the folder to be listed and entered, but no file can be
    // created in it.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (::access((dir / "ro").c_str(), W_OK) != 0) { // root ignores permissions
        EXPECT_ANY_THROW(OutputWriter::write(image, dir / "ro" / "out.png", source, {}));
    }
    // Write permission comes back before the temporary folder is cleared, because entries cannot
    // be deleted from a folder that is not writable.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

TEST_F(OutputWriterTest, AFailedWriteNamesTheOutputNeverItsStagedFile) {
    namespace files = pelorin::platform::files;
    // Returns a copy of the error so that its path and message can be compared after the catch. An
    // empty result means that nothing was thrown; exceptions of other types pass through and fail
    // the test.
    auto failure = [&](const std::function<void()>& write) -> std::optional<EngineError> {
        try {
            write();
        } catch (const EngineError& e) {
            return e;
        }
        return std::nullopt;
    };
    // The first durable write of the encoded bytes fails (a full disk), for the writers whose
    // bytes go through the platform's file code.
    for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::webp, ExportFormat::avif, ExportFormat::heic}) {
        if (!format.isWritable()) continue;
        SCOPED_TRACE(std::string(format.rawValue()));
        const fs::path out = dir / ("out." + std::string(format.fileExtension()));
        files::FaultInjection::failNth(1);
        const auto error = failure([&] { OutputWriter::write(smallImage(), out, source, {.format = format}); });
        // The fault is disarmed before the assertions. A failed ASSERT leaves the test at once,
        // and an armed fault would then carry over into later file operations.
        files::FaultInjection::reset();
        ASSERT_TRUE(error);
        // The expected error is built from the visible output path, so an error carrying the
        // hidden staged path would not compare equal.
        EXPECT_EQ(*error, EngineError::encode(out));
        EXPECT_TRUE(entries().empty());
    }
    // A folder that is not there, and a staged name someone else holds.
    const auto missing = failure([&] { OutputWriter::write(smallImage(), dir / "gone" / "out.png", source, {}); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, EngineError::encode(dir / "gone" / "out.png"));
    writeText(dir / ".pelorin-held.tmp", "not ours");
    const auto held = failure(
        [&] { OutputWriter::write(smallImage(), dir / "out.png", source, {.stagedAt = dir / ".pelorin-held.tmp"}); });
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, EngineError::encode(dir / "out.png"));
    // The message gives just the file name of the output, without its folder and without the
    // staged name that was really in the way.
    EXPECT_STREQ(held->what(), "The file couldn’t be written to “out.png”.");
    EXPECT_EQ(readText(dir / ".pelorin-held.tmp"), "not ours");
}

TEST_F(OutputWriterTest, ReceiptsArePublishedWithTheImageOrRolledBack) {
    const auto image = smallImage(true);
    std::vector<std::string> calls;
    bool failPublish = false;
    ReceiptPublication publication{
        .receiptPath =
            [](const fs::path& out, bool beside) {
                // For out.jpg the path beside the export is out.jpg.pelorinreceipt in the same
                // folder. Otherwise the parent folder gets store.pelorinreceipt.
                return beside ? fs::path(out.string() + ".pelorinreceipt") : out.parent_path() / "store.pelorinreceipt";
            },
        .prepare =
            [&](const fs::path& staged, const fs::path& output, bool beside) {
                calls.push_back(std::string("prepare beside=") + (beside ? "1" : "0"));
                // Both staged files must be complete on disk by the time prepare runs, since the
                // publish function it returns moves them.
                EXPECT_TRUE(fs::exists(staged));
                EXPECT_TRUE(fs::exists(OutputWriter::stagedReceiptPath(staged)));
                // The two paths are captured by value because the returned functions run after
                // prepare has ended, when its parameters are gone. The call log and the failure
                // switch are captured by reference and belong to the test body.
                return ReceiptPublication::Prepared{
                    .publish =
                        [&, staged, output](bool replacing) {
                            calls.push_back(std::string("publish replacing=") + (replacing ? "1" : "0"));
                            // Throws before either rename, so a failed publication has not touched
                            // the visible files, and the rollback has nothing to undo beyond
                            // recording that it ran.
                            if (failPublish) throw std::runtime_error("disk full");
                            fs::rename(staged, output);
                            fs::rename(OutputWriter::stagedReceiptPath(staged), output.string() + ".pelorinreceipt");
                        },
                    .rollback = [&] { calls.push_back("rollback"); },
                };
            },
    };
    // Set before staging, so that the callbacks are expected to receive beside as 1.
    pelorin::platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    publication.writeStaged = [&](const nlohmann::json& receipt, const fs::path& staged) {
        calls.push_back("receipt " + receipt.dump());
        writeText(OutputWriter::stagedReceiptPath(staged), receipt.dump());
    };
    OutputWriter::WriteOptions o;
    o.format = ExportFormat::jpeg;
    o.withReceipt = true;
    // This is a copy, so all the callbacks have to be assigned before it. Its lambdas still refer
    // to the test's own variables, which lets failPublish be switched later without assigning the
    // publication again.
    o.publication = publication;
    // The mask below needs a disclosure; without one the write is refused with missingDisclosure.
    o.aiDisclosureIDs = {"CLAIM-BGREMOVE"};
    o.backgroundRemovalMask = nlohmann::json{{"feather", 2}};
    o.colourPolicy.flattenColour = "#123456";
    const nlohmann::json receipt = {{"receipt", true}};
    auto staged = OutputWriter::stage(image, dir / "out.jpg", source, o);
    // Copied now, because publishing consumes the staged output. The later comparison shows that a
    // receipt built from this report still describes what was published.
    const EncodeReport seen = staged.report(); // what the receipt is built from
    const EncodeReport report = OutputWriter::publish(std::move(staged), {.receipt = receipt});
    EXPECT_EQ(seen, report);
    // #123456 was asked for, yet the mask makes the record say white. The same colour without a
    // mask is recorded as given, as JPEGFlattenColourRecord shows.
    EXPECT_EQ(report.flattenColourUsed, "white"); // a cut-out still carrying alpha records white
    ASSERT_TRUE(report.jpeg);
    EXPECT_EQ(report.backgroundRemovalMask, o.backgroundRemovalMask);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"receipt {\"receipt\":true}", "prepare beside=1", "publish replacing=0"}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.jpg", "out.jpg.pelorinreceipt"}));

    // A failed publication is rolled back and both staged files are removed; whoever recorded it as
    // under way hears first (a crash inside the rollback must not leave it "publishing").
    calls.clear();
    failPublish = true;
    // out.jpg exists from the first publication, so further attempts need permission to replace
    // it. This is also why the log now says replacing=1.
    o.replaceExisting = true;
    EXPECT_THROW(OutputWriter::publish(OutputWriter::stage(image, dir / "out.jpg", source, o),
                                       {.receipt = receipt,
                                        .willRollBack = [&] { calls.push_back("will roll back"); }}),
                 std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"receipt {\"receipt\":true}", "prepare beside=1", "publish replacing=1",
                                               "will roll back", "rollback"}));
    // Its failure does not keep the rollback from running.
    calls.clear();
    // Two failures occur here, the publication's and then the callback's. Both are runtime errors,
    // so this shows that one reaches the caller but not which.
    EXPECT_THROW(OutputWriter::publish(OutputWriter::stage(image, dir / "out.jpg", source, o),
                                       {.receipt = receipt,
                                        .willRollBack = [] { throw std::runtime_error("ledger"); }}),
                 std::runtime_error);
    EXPECT_EQ(calls.back(), "rollback");
    // The pair from the first, successful publication is still in place, and neither failed
    // attempt left a staged image or receipt.
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.jpg", "out.jpg.pelorinreceipt"}));

    // A receipt goes with an output exactly when it was staged with one.
    EXPECT_THROW(OutputWriter::publish(OutputWriter::stage(image, dir / "other.jpg", source, o)), std::logic_error);
    // The one-step write is given no receipt, so options that ask for one are a caller's mistake.
    // That is reported as a logic_error and not as an EngineError about the file.
    EXPECT_THROW(OutputWriter::write(image, dir / "other.jpg", source, o), std::logic_error);
    EXPECT_THROW(OutputWriter::publish(OutputWriter::stage(image, dir / "other.jpg", source, {}), {.receipt = receipt}),
                 std::logic_error);
    EXPECT_EQ(entries().size(), 2u);

    // Without a wired publication a receipt cannot be carried: refused before anything is staged.
    o.publication.reset();
    // The shared publication is emptied as well as the one in the options, so neither place can
    // supply the callbacks.
    ReceiptPublication::setShared({});
    EXPECT_EQ(kindOf<EngineError>([&] { OutputWriter::stage(image, dir / "other.jpg", source, o); }),
              EngineError::Kind::encode);
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(OutputWriterTest, JPEGFlattenColourRecord) {
    OutputWriter::WriteOptions o;
    o.format = ExportFormat::jpeg;
    o.colourPolicy.flattenColour = "#123456";
    EXPECT_EQ(OutputWriter::write(smallImage(true), dir / "a.jpg", source, o).flattenColourUsed, "#123456");
    // Without alpha there is nothing to flatten, so no colour is recorded even though one was
    // requested.
    EXPECT_FALSE(OutputWriter::write(smallImage(false), dir / "b.jpg", source, o).flattenColourUsed);
    o.format = ExportFormat::png;
    // The image has alpha, but PNG can store it, so the requested flatten colour goes unused.
    EXPECT_FALSE(OutputWriter::write(smallImage(true), dir / "c.png", source, o).flattenColourUsed);
}

// A crash at each step leaves the old destination or the complete new one, plus at most hidden
// staged files that the next run's sweep removes; never a partial visible file.
TEST_F(OutputWriterTest, CrashAtAnyStepLeavesOldOrNewAndOnlyHiddenLeftovers) {
    const auto image = smallImage();
    for (const char* point : {"staged", "receipt", "publish", "published"}) {
        SCOPED_TRACE(point);
        // Each round starts from known old content, so what is read after the crash can be told
        // apart as old or new.
        writeText(dir / "out.png", "old");
        // The write runs in a child process because SIGKILL cannot be caught: no destructor or
        // handler gets to clean up, as in a real crash, while the test itself lives on to inspect
        // the folder.
        const auto child =
            pelorin::testkit::Process::fork(
                [&] {
                    OutputWriter::WriteOptions o;
                    o.replaceExisting = true;
                    o.withReceipt = true;
                    o.publication = ReceiptPublication{
                        .receiptPath = [](const fs::path& out, bool) { return fs::path(out.string() + ".r"); },
                        .writeStaged =
                            [](const nlohmann::json&, const fs::path& staged) {
                                writeText(OutputWriter::stagedReceiptPath(staged), "{}");
                            },
                        .prepare =
                            [](const fs::path& staged, const fs::path& output, bool) {
                                return ReceiptPublication::Prepared{
                                    .publish = [staged, output](
                                                   bool) { pelorin::platform::files::moveReplacing(staged, output); },
                                    .rollback = [] {},
                                };
                            },
                    };
                    OutputWriter::publish(OutputWriter::stage(image, dir / "out.png", source, o),
                                          {.receipt = nlohmann::json::object()});
                    // Reached when the kill point was not hit. The child then ends normally and
                    // the signal check below fails.
                    return 0;
                },
                {.environment = {"PELORIN_TESTING=1", std::string("PELORIN_TEST_KILL_AT=") + point}})
                .wait(std::chrono::minutes(1));
        EXPECT_EQ(child.signal, SIGKILL) << child.status;
        const std::string now = readText(dir / "out.png");
        // The kill at "published" comes after the move, so the new PNG must be there. At the three
        // earlier points the destination still reads "old".
        const bool published = std::string(point) == "published";
        if (published) EXPECT_EQ(now.substr(1, 3), "PNG");
        else EXPECT_EQ(now, "old");
        for (const auto& name : entries()) {
            if (name != "out.png") {
                EXPECT_EQ(name.rfind(".pelorin-", 0), 0u) << name;
            }
        }
        // An age of zero makes even files left a moment ago count as stale.
        OutputWriter::removeStaleStagedFiles(dir.path(), std::chrono::seconds(0));
        EXPECT_EQ(entries(), std::vector<std::string>{"out.png"});
    }
}

TEST_F(OutputWriterTest, AKilledWritesStagedFilesGoAtTheNextStartALiveWritesStay) {
    const auto image = smallImage();
    // Lists the marks with the error-code overloads, so a folder that does not exist yet yields an
    // empty list and not an exception.
    const auto marks = [] {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(OutputWriter::stagingMarksFolder(), ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    };
    // Killed once the staged image is encoded: no journal, no ledger record, only its mark names it.
    const auto child = pelorin::testkit::Process::fork(
                           [&] {
                               // The child dies before the returned object can be destroyed. Had
                               // it lived, the unpublished temporary would have removed its own
                               // staged file at the end of this statement.
                               OutputWriter::stage(image, dir / "out.png", source, {});
                               return 0;
                           },
                           {.environment = {"PELORIN_TESTING=1", "PELORIN_TEST_KILL_AT=staged"}})
                           .wait(std::chrono::minutes(1));
    ASSERT_EQ(child.signal, SIGKILL) << child.status;
    // An ASSERT, because the next line reads the first entry and must not do so on an empty list.
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].rfind(".pelorin-", 0), 0u);
    EXPECT_EQ(marks().size(), 1u);

    // A write alive in this process keeps its staged file through the sweep.
    auto live = OutputWriter::stage(image, dir / "live.png", source, {});
    // Two staged files now lie in the folder, one from the dead child and one held by live. The
    // sweep must tell them apart by whether their writer still runs, since both names have the
    // same form.
    const auto removed = OutputWriter::removeInterruptedStages();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_NE(removed[0], live.path());
    EXPECT_EQ(entries(), std::vector<std::string>{live.path().filename().string()});
    // The dead child's mark went together with its file, and the remaining one belongs to live.
    EXPECT_EQ(marks().size(), 1u);
    // Published, it leaves no mark.
    OutputWriter::publish(std::move(live));
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(entries(), std::vector<std::string>{"live.png"});

    // A mark naming anything but a staged file of ours only goes itself.
    writeText(OutputWriter::stagingMarksFolder() / "A.mark", (dir / "live.png").string());
    // The mark points at a visible, finished image. Nothing is reported as removed, the mark
    // itself disappears and live.png stays.
    EXPECT_TRUE(OutputWriter::removeInterruptedStages().empty());
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(entries(), std::vector<std::string>{"live.png"});
}

TEST_F(OutputWriterTest, StaleSweepKeepsRecentAndForeignFiles) {
    // The first two names are a staged image and its staged receipt. The third has the prefix
    // without the .tmp part and the fourth has .tmp without the prefix, so neither may be swept.
    writeText(dir / ".pelorin-1.tmp", "x");
    writeText(dir / ".pelorin-2.tmp.pelorinreceipt", "x");
    writeText(dir / ".pelorin-notes.txt", "x");
    writeText(dir / "photo.tmp", "x");
    // Files written just now are younger than an hour and could belong to a write still going on,
    // so none is removed.
    EXPECT_EQ(OutputWriter::removeStaleStagedFiles(dir.path(), std::chrono::hours(1)), 0);
    EXPECT_EQ(OutputWriter::removeStaleStagedFiles(dir.path(), std::chrono::seconds(0)), 2);
    EXPECT_EQ(entries(), (std::vector<std::string>{".pelorin-notes.txt", "photo.tmp"}));
}

// An untagged RGB image was read as sRGB: keeping its profile embeds sRGB, stripping embeds none.
TEST_F(OutputWriterTest, UntaggedRGBKeepsAnSRGBProfile) {
    for (ExportFormat format : {ExportFormat::png, ExportFormat::jpeg, ExportFormat::tiff}) {
        SCOPED_TRACE(std::string(format.rawValue()));
        auto untagged = smallImage();
        // An empty colour space replaces the sRGB one that smallImage sets, which makes the image
        // untagged.
        untagged.setColourSpace(ColourSpace{});
        OutputWriter::WriteOptions o;
        o.format = format;
        const auto ext = "." + std::string(format.rawValue());
        auto kept = OutputWriter::write(untagged, dir / ("kept" + ext), source, o);
        EXPECT_TRUE(kept.iccEmbedded);
        o.colourPolicy.icc = MetadataToggle::strip;
        auto stripped = OutputWriter::write(untagged, dir / ("stripped" + ext), source, o);
        EXPECT_FALSE(stripped.iccEmbedded);
    }
}

// The writers that can tell how far they are say so, rising to the whole; the others (AVIF, HEIC,
// JPEG under a size limit, whose attempts are not counted in advance) stay silent, as
// reportsProgress says.
TEST_F(OutputWriterTest, WritersThatCanTellReportTheFractionEncoded) {
    auto image = PixelImage::create(64, 600, 3, 8, false, ColourSpace::sRGB(), false, true);
    // The sum can exceed a byte here, and the cast keeps its low eight bits. The last sample is
    // 191 * 5 + 599 = 1554, stored as 18.
    for (int y = 0; y < 600; ++y)
        for (int i = 0; i < 64 * 3; ++i) image.row(y)[i] = static_cast<std::uint8_t>(i * 5 + y);
    JPEGOptions limited;
    limited.maxBytes = 4000;
    struct Case {
        ExportFormat format;
        JPEGOptions jpeg;
        bool reports;
    };
    const Case cases[] = {{ExportFormat::png, {}, true},        {ExportFormat::tiff, {}, true},
                          {ExportFormat::webp, {}, true},       {ExportFormat::jpeg, {}, true},
                          {ExportFormat::jpeg, limited, false}, {ExportFormat::avif, {}, false},
                          {ExportFormat::heic, {}, false}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = std::string(c.format.rawValue()) + (c.jpeg.maxBytes ? " limited" : "");
        // Checked before the skip below, so the answer is also tested for formats that cannot be
        // written.
        EXPECT_EQ(OutputWriter::reportsProgress(c.format, c.jpeg), c.reports) << name;
        if (!c.format.isWritable()) continue;
        std::vector<double> told;
        // The counter keeps the names apart. JPEG appears twice, and with one shared name the
        // second write would fail with nameTaken.
        OutputWriter::write(image, dir / ("out" + std::to_string(n++) + "." + std::string(c.format.fileExtension())),
                            source,
                            {.format = c.format, .jpeg = c.jpeg, .progress = [&](double f) { told.push_back(f); }});
        if (!c.reports) {
            EXPECT_TRUE(told.empty()) << name;
            continue;
        }
        // An ASSERT, because front and back below are undefined on an empty list.
        ASSERT_FALSE(told.empty()) << name;
        // Equal neighbours are accepted, so a writer may repeat a fraction but must not go back.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << name;
        EXPECT_GE(told.front(), 0.0) << name;
        EXPECT_DOUBLE_EQ(told.back(), 1.0) << name;
    }
}
