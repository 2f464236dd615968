/*
 * Drives the preflight, which sorts a list of files into queued, colliding and excluded ones,
 * without touching the disk. A fake disk answers the two questions the preflight asks, what a file
 * holds and whether an output path is taken, and records each question so that order and number
 * can be checked. The tests pin the report and its exported table to the byte, then remove one
 * part of the request at a time to see when the collision check is left out. The last one covers
 * lists that give an empty report and the escaping of odd characters.
 */
#include "batch/FolderBatchWalker.h"

#include <gtest/gtest.h>

#include <map>

namespace pelorin::batch {
namespace {

namespace fs = std::filesystem;
namespace W = FolderBatchWalker;
using engine::ResampleMethod;
using engine::SizeMode;
using engine::SourceProbe;

// The fields are filled by position, so a change in their order in SourceProbe would shift these
// values without an error wherever the types still convert.
SourceProbe image(int w, int h) { return SourceProbe{true, true, w, h, 8, 1, false}; }
// These two differ only in the last flag: set, the file is passed over and leaves no trace in the
// report; clear, it is excluded as unreadable.
const SourceProbe stranger{false, false, 0, 0, 8, 1, true};
const SourceProbe damaged{false, false, 0, 0, 8, 1, false};

// No file of it is on the disk: an entry that holds no image is passed over as one gone since the
// walk; one whose header cannot be read is excluded.
struct FakeDisk {
    SourceProbe otherwise = stranger;
    std::map<fs::path, SourceProbe> probes;
    std::vector<fs::path> probed;
    std::vector<std::string> existing;
    std::vector<std::string> asked;

    std::function<SourceProbe(const fs::path&)> probe() {
        // Both functions hold a pointer to this object, so it has to outlive the run and must not
        // be moved or copied while they are in use.
        return [this](const fs::path& p) {
            probed.push_back(p);
            const auto it = probes.find(p);
            return it == probes.end() ? otherwise : it->second;
        };
    }
    std::function<bool(const std::string&)> exists() {
        return [this](const std::string& p) {
            asked.push_back(p);
            return std::find(existing.begin(), existing.end(), p) != existing.end();
        };
    }
};

TEST(PreflightReportTest, SmallFolderReportAndItsExclusionsByteForByte) {
    FakeDisk disk{.otherwise = damaged};
    // Only these three hold an image. The other four names fall back to damaged, which makes five
    // exclusions together with big.jpg, already larger than the target.
    disk.probes = {{"/in/a.jpg", image(1000, 800)}, {"/in/c.jpg", image(500, 400)}, {"/in/big.jpg", image(5000, 4000)}};
    disk.existing = {"/out/a_4000x3200.jpg"};
    const std::vector<fs::path> files = {
        "/in/a.jpg", "/in/b.png", "/in/A.png", "/in/ta\tb.jpg", "/in/big.jpg", "/in/c.jpg", "/in/new\nline, comma.txt"};
    W::PreflightRequest request{.mode = SizeMode::longEdge,
                                .value = 4000,
                                .outputFormat = "jpeg",
                                .method = ResampleMethod::exact,
                                .outputFolder = fs::path("/out"),
                                .templateText = "{source}_{w}x{h}",
                                .methodLabel = "exact",
                                .exists = disk.exists()};
    const auto report = W::runPreflight(files, disk.probe(), request);

    EXPECT_EQ(disk.probed, files); // once each, in order
    // For a.jpg the factor is 4000 / 1000 = 4, which gives 4000 x 3200; for c.jpg it is 8 and
    // gives the same size. The format "jpeg" becomes the extension "jpg" in the output name.
    EXPECT_EQ(report.queued, (std::vector<fs::path>{"/in/a.jpg", "/in/c.jpg"}));
    // A file whose output name is taken is reported here but stays in the queue as well.
    EXPECT_EQ(report.collisions, (std::vector<fs::path>{"/in/a.jpg"}));
    // Only queued files are looked up; an excluded one has no output that could collide.
    EXPECT_EQ(disk.asked, (std::vector<std::string>{"/out/a_4000x3200.jpg", "/out/c_4000x3200.jpg"}));
    EXPECT_EQ(report.exceptions.size(), 5u);
    EXPECT_EQ(report.exceptions.at("/in/big.jpg"), PreflightExceptionClass::smallerThanTarget);
    EXPECT_EQ(report.folderFailure, std::nullopt);

    const std::string damage = "This image could not be read. It may be damaged, or Pelorin may not have access to it "
                               "— choose the folder again.";
    // The rows are sorted by path in byte order and not in the order of the input, so A.png comes
    // before b.png. A tab or line break in a name is written as a backslash and a letter, which
    // keeps one row to a file and four columns to a row. The comma stays as it is, because it
    // separates nothing here.
    EXPECT_EQ(
        report.exclusionsExport(),
        "file\tcode\tcause\texplanation\n"
        "/in/A.png\tUNREADABLE\tunreadable\t" +
            damage +
            "\n"
            "/in/b.png\tUNREADABLE\tunreadable\t" +
            damage +
            "\n"
            "/in/big.jpg\tSMALLER_THAN_TARGET\ttargetSmallerThanSource\tTarget longest side 4,000 px is smaller "
            "than this 5,000 × 4,000 source. Choose at least 5,000 px, or downscale it in your other tool — Pelorin "
            "only enlarges.\n"
            "/in/new\\nline, comma.txt\tUNREADABLE\tunreadable\t" +
            damage +
            "\n"
            "/in/ta\\tb.jpg\tUNREADABLE\tunreadable\t" +
            damage + "\n");
}

TEST(PreflightReportTest, CollisionCheckNeedsEveryPiece) {
    const std::vector<fs::path> files = {"/in/a.jpg"};
    auto run = [&](W::PreflightRequest r) {
        FakeDisk disk;
        disk.probes = {{"/in/a.jpg", image(1000, 800)}};
        // Both possible names are taken, so an empty collision list means the check was not made
        // and not that the name was free.
        disk.existing = {"/out/a_4000x3200.jpg", "/out/a_4000x3200.png"};
        // The function in the request serves only as a mark: if one is present, the lookup of this
        // run's own disk replaces it, and if none is, it stays empty.
        if (!r.exists) r.exists = nullptr;
        else r.exists = disk.exists();
        return W::runPreflight(files, disk.probe(), r);
    };
    // At x4 the 1000 x 800 image becomes 4000 x 3200, so the name is a_4000x3200.jpg, which the
    // fake disk says exists.
    const W::PreflightRequest full{.mode = SizeMode::x4,
                                   .outputFormat = "jpeg",
                                   .method = ResampleMethod::exact,
                                   .outputFolder = fs::path("/out"),
                                   .templateText = "{source}_{w}x{h}",
                                   .methodLabel = "exact",
                                   .exists = [](const std::string&) { return true; }};
    EXPECT_EQ(run(full).collisions.size(), 1u);
    auto noExists = full;
    noExists.exists = nullptr;
    auto noFolder = full;
    noFolder.outputFolder.reset();
    auto badTemplate = full;
    badTemplate.templateText = "{source}_{bogus}";
    auto noExtension = full;
    // No extension belongs to this format, so no output name can be formed and there is nothing to
    // look up.
    noExtension.outputFormat = "bmp";
    auto perFile = full;
    perFile.outputFormat = "bmp";
    // The answer for the single file goes before the format of the whole request, so the name ends
    // in .png and the collision is found although "bmp" alone would give none.
    perFile.outputFormatFor = [](const fs::path&) { return std::string("png"); };
    for (const auto& r : {noExists, noFolder, badTemplate, noExtension}) {
        const auto report = run(r);
        // Without the collision check the file is still queued; a missing piece is not an error.
        EXPECT_EQ(report.queued, files);
        EXPECT_TRUE(report.collisions.empty());
    }
    EXPECT_EQ(run(perFile).collisions, files);
}

TEST(PreflightReportTest, EmptyListAndOnlyStrangers) {
    FakeDisk disk;
    const auto empty = W::runPreflight({}, disk.probe(), {});
    EXPECT_EQ(empty, PreflightReport{});
    // The heading row is written even when nothing was excluded.
    EXPECT_EQ(empty.exclusionsExport(), "file\tcode\tcause\texplanation\n");

    // Files with no image in them are passed over: the report holds nothing.
    const auto strangers = W::runPreflight({"/in/x.txt", "/in/y.doc"}, disk.probe(), {});
    EXPECT_EQ(strangers, PreflightReport{});
    // A backslash in a name is escaped too, so an escape can never be forged by a file name.
    PreflightReport r;
    // The name holds a backslash followed by the letter t, and comes out as two backslashes and a
    // t. A real tab comes out as one backslash and a t, so the two can be told apart. The
    // explanation is escaped in the same way, as its carriage return shows.
    r.details["/in/back\\t"] = {PreflightExceptionClass::unreadable, PreflightException::Cause::unreadable, "x\ry"};
    EXPECT_EQ(r.exclusionsExport(), "file\tcode\tcause\texplanation\n/in/back\\\\t\tUNREADABLE\tunreadable\tx\\ry\n");
}

} // namespace
} // namespace pelorin::batch
