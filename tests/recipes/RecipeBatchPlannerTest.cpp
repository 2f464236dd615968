/*
 * Checks how a recipe's outputs and their files become a plan: rows with a size and a file name,
 * and exclusions with a reason, before anything is exported. Inputs go through
 * RecipeBatchPlanner::plan with a probe that gives image sizes and a check for names already
 * taken; the resulting plan is read as units, rows, batches, preview lines and a tab-separated
 * list of exclusions. Names claimed by earlier rows count as taken for later ones, so the order of
 * inputs and files shapes the result. One test probes real images, and the last two fill a plan by
 * hand to look at its text alone.
 */
#include "recipes/RecipeBatchPlanner.h"

#include "RecipeFixtures.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <map>

namespace pelorin::recipes {
namespace {

namespace fs = std::filesystem;
using batch::PreflightExceptionClass;
using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;

// Builds an output with the fields the tests vary; the others keep the draft's defaults. The value
// matters for longEdge, while callers with x2 pass 0, as the factor is in the mode.
RecipeOutputDraft output(SizeMode mode, double value, ExportFormat format, ResampleMethod method,
                         const std::string& templ = "{source}_{w}x{h}") {
    RecipeOutputDraft d;
    d.sizeMode = mode;
    d.sizeValue = value;
    d.format = format;
    d.method = method;
    d.namingTemplate = templ;
    return d;
}

// A probe that answers from a table of sizes (missing files are not images) and counts calls.
struct FakeProbe {
    std::map<fs::path, std::pair<int, int>> sizes;
    // Counts calls for each path, including paths without a size, so a test can tell that a file
    // shared by several outputs was probed once.
    std::map<fs::path, int> calls;
    RecipeBatchPlanner::Probe function() {
        // The returned function points back to this object, so the FakeProbe must outlive the plan
        // call. In return, sizes may be filled in or changed after the function was taken.
        return [this](const fs::path& path) {
            ++calls[path];
            engine::SourceProbe p;
            auto it = sizes.find(path);
            if (it == sizes.end()) {
                // A path missing from the table is reported as no image and not as unreadable;
                // readable and supportedFormat keep their defaults.
                p.notAnImage = true;
                return p;
            }
            p.readable = p.supportedFormat = true;
            p.width = it->second.first;
            p.height = it->second.second;
            return p;
        };
    }
};

// With no file on disk in the way, a numbered name can come just from another row of the same
// plan.
const RecipeBatchPlanner::Exists nothingExists = [](const std::string&) { return false; };

TEST(RecipeBatchPlannerTest, EmptyPlans) {
    FakeProbe probe;
    const auto none = RecipeBatchPlanner::plan({}, probe.function(), nothingExists);
    EXPECT_TRUE(none.units.empty());
    EXPECT_TRUE(none.exceptions.empty());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.queuedCount(), 0u);
    EXPECT_EQ(RecipeBatchPlanner::previewLines(none), std::vector<std::string>{"This recipe has no outputs."});
    // The heading line is written even when nothing was excluded, so a reader of the export finds
    // its columns either way.
    EXPECT_EQ(none.exclusionsExport(), "file\toutput\tcode\texplanation\n");

    // An output that was given no files differs from a recipe without outputs: it keeps its unit,
    // and the preview names it with a count of 0 and says why nothing follows.
    const auto noFiles =
        RecipeBatchPlanner::plan({{.outputIndex = 0,
                                   .output = output(SizeMode::x2, 0, ExportFormat::png, ResampleMethod::exact),
                                   .destination = "/out",
                                   .files = {}}},
                                 probe.function(), nothingExists);
    ASSERT_EQ(noFiles.units.size(), 1u);
    EXPECT_TRUE(noFiles.units[0].rows.empty());
    EXPECT_EQ(RecipeBatchPlanner::previewLines(noFiles),
              (std::vector<std::string>{"2× · PNG · Exact → “out” (0 files)",
                                        "  • nothing to export for this output"}));
}

// One run's batches: each unit with rows, numbered among the run's batches and by the output it
// writes among the outputs the plan covers (a unit without rows is no batch, yet its output
// counts: the run still has it).
TEST(RecipeBatchPlannerTest, BatchesAreThePartsOfOneRun) {
    FakeProbe probe;
    probe.sizes = {{"/A/a.png", {40, 30}}, {"/B/b.png", {40, 30}}};
    const auto twice = output(SizeMode::x2, 0, ExportFormat::png, ResampleMethod::exact);
    // Makes the unit without rows: a longest side of 10 is below the 40 of a.png, so its one file
    // is excluded as smaller than the target.
    const auto tiny = output(SizeMode::longEdge, 10, ExportFormat::png, ResampleMethod::exact);
    // Four inputs but three outputs: index 0 appears twice, once for each destination folder.
    const auto plan = RecipeBatchPlanner::plan({{0, twice, "/A", {"/A/a.png"}},
                                                {0, twice, "/B", {"/B/b.png"}},
                                                {1, tiny, "/A", {"/A/a.png"}},
                                                {2, twice, "/out", {"/A/a.png", "/B/b.png"}}},
                                               probe.function(), nothingExists);
    const auto batches = plan.batches("R");
    ASSERT_EQ(batches.size(), 3u);
    // Each part reads as run, batch number, batches, output number, outputs. The first two batches
    // share output 1; the third batch writes output 3, since output 2 gave no batch but still
    // counts among the three.
    const std::vector<exporting::RunPart> parts = {{"R", 1, 3, 1, 3}, {"R", 2, 3, 1, 3}, {"R", 3, 3, 3, 3}};
    for (std::size_t i = 0; i < batches.size(); ++i) {
        EXPECT_EQ(batches[i].part, parts[i]) << i;
        // The empty unit at index 2 is skipped, so the third batch belongs to unit 3. Batches
        // point into plan.units, so the plan has to outlive them and its units must not be moved
        // meanwhile.
        EXPECT_EQ(batches[i].unit, &plan.units[i == 2 ? 3 : i]) << i;
    }
    EXPECT_EQ(batches[2].part.label(), "Output 3 of 3");
    EXPECT_EQ((exporting::RunPart{"R", 1, 2, 1, 1}).label(), ""); // one output: nothing to tell apart
}

TEST(RecipeBatchPlannerTest, NamingRules) {
    FakeProbe probe;
    // The two small images are enlarged to the longest side of 1000 used below, while big.jpg is
    // already 5000 wide and is excluded.
    probe.sizes = {{"/in/a.jpg", {100, 50}}, {"/in/b.jpg", {100, 50}}, {"/in/big.jpg", {5000, 10}}};
    struct Case {
        const char* name;
        std::string templ;
        std::vector<fs::path> files;
        std::set<std::string> existing;
        std::vector<std::string> paths; // planned output paths in order
        std::vector<bool> numbered;
    };
    // A 100×50 source becomes 1000×500, hence the scale 10x. In the first case big.jpg is
    // excluded, so a.jpg gets index 1 and not 2. A taken name gets " 2", then " 3", until one is
    // free. With {n} the number goes there instead and is empty at first: "a-.png" exists, so the
    // two rows get "a-2.png" and "a-3.png". An empty {sku} leaves its two dots side by side.
    const std::vector<Case> cases = {
        {"index counts planned rows only",
         "{source}-{index}",
         {"/in/big.jpg", "/in/a.jpg", "/in/b.jpg"},
         {},
         {"/out/a-1.png", "/out/b-2.png"},
         {false, false}},
        {"same source twice",
         "{w}x{h}",
         {"/in/a.jpg", "/in/a.jpg"},
         {},
         {"/out/1000x500.png", "/out/1000x500 2.png"},
         {false, true}},
        {"existing item",
         "{source}_{w}x{h}",
         {"/in/a.jpg"},
         {"/out/a_1000x500.png", "/out/a_1000x500 2.png"},
         {"/out/a_1000x500 3.png"},
         {true}},
        {"number only where {n} stands",
         "{source}-{n}",
         {"/in/a.jpg", "/in/a.jpg"},
         {"/out/a-.png"},
         {"/out/a-2.png", "/out/a-3.png"},
         {true, true}},
        {"tokens", "{method}.{format}.{scale}.{sku}", {"/in/a.jpg"}, {}, {"/out/clarity.png.10x..png"}, {false}},
    };
    for (const Case& c : cases) {
        const auto plan = RecipeBatchPlanner::plan(
            {{.outputIndex = 0,
              .output = output(SizeMode::longEdge, 1000, ExportFormat::png, ResampleMethod::clarity, c.templ),
              .destination = "/out",
              .files = c.files}},
            probe.function(), [&](const std::string& path) { return c.existing.count(path) != 0; });
        std::vector<std::string> paths;
        std::vector<bool> numbered;
        // rows() goes through the units in order, so paths and flags can be compared by position
        // with the case's lists.
        for (const auto& row : plan.rows()) {
            paths.push_back(row.outputPath);
            numbered.push_back(row.numberedForCollision);
        }
        EXPECT_EQ(paths, c.paths) << c.name;
        EXPECT_EQ(numbered, c.numbered) << c.name;
    }

    // A bad template excludes every source of that output only, with the naming message.
    probe.calls.clear();
    // Three outputs share a.jpg: two with templates that can't be used and one with the default.
    // This shows that a bad template costs its own output alone.
    const auto plan = RecipeBatchPlanner::plan(
        {{.outputIndex = 0,
          .output = output(SizeMode::longEdge, 1000, ExportFormat::png, ResampleMethod::exact, "{colour}"),
          .destination = "/out",
          .files = {"/in/a.jpg", "/in/b.jpg"}},
         {.outputIndex = 1,
          .output = output(SizeMode::longEdge, 1000, ExportFormat::png, ResampleMethod::exact, "../{source}"),
          .destination = "/out",
          .files = {"/in/a.jpg"}},
         {.outputIndex = 2,
          .output = output(SizeMode::longEdge, 1000, ExportFormat::png, ResampleMethod::exact),
          .destination = "/out",
          .files = {"/in/a.jpg"}}},
        probe.function(), nothingExists);
    // Two exclusions come from the unknown token, one for each file of that output, and the third
    // from the template with a slash.
    ASSERT_EQ(plan.exceptions.size(), 3u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& e = plan.exceptions[k];
        EXPECT_EQ(e.reason, RecipeBatchPlan::Exception::Reason::naming("Unknown template token: {colour}"));
        // The message is complete in the reason itself, so with no detail to add, the explanation
        // and the group label read the same.
        EXPECT_FALSE(e.detail);
        EXPECT_EQ(e.explanation(), "Unknown template token: {colour}");
        EXPECT_EQ(e.groupLabel(), "Unknown template token: {colour}");
        EXPECT_EQ(e.reason.exportCode(), "NAMING");
    }
    // A name that would leave the destination folder is refused, not written elsewhere.
    EXPECT_EQ(plan.exceptions[2].outputIndex, 1);
    EXPECT_EQ(plan.exceptions[2].reason,
              RecipeBatchPlan::Exception::Reason::naming(
                  "A naming template can’t contain “/”: it separates folders, so no file name can hold it."));
    // The output keeps its unit though all its files are excluded, so positions in units still
    // follow the inputs.
    EXPECT_TRUE(plan.units[1].rows.empty());
    EXPECT_EQ(plan.units[2].rows.size(), 1u);
    // Counted from zero since the calls were cleared above: three outputs name this file, but its
    // size is asked for once.
    EXPECT_EQ(probe.calls["/in/a.jpg"], 1);
}

// An exact canvas is the size the export writes: rows and names carry it, and an image enlarged
// past it is left out with the canvas sentence instead of failing at export. Crop canvases do not
// travel with a recipe's export settings, so they leave the size alone.
TEST(RecipeBatchPlannerTest, ExactCanvasesPlanTheSizeTheExportWrites) {
    FakeProbe probe;
    probe.sizes = {{"/in/a.jpg", {64, 48}}};
    auto canvas = [](std::string_view mode, int w, int h) {
        subject::Canvas c;
        c.mode = std::string(mode);
        c.width = w;
        c.height = h;
        return c;
    };
    struct Case {
        const char* name;
        std::optional<subject::Canvas> canvas;
        std::string path; // empty: excluded
        std::int64_t width, height;
    };
    // A 64×48 source with a longest side of 128 becomes 128×96, and that must fit into an exact
    // canvas. 300×200 holds it, and 128×96 holds it with nothing to spare, so equal sides are
    // allowed. 127 is one pixel too narrow and 95 one too low, each with ample room on the other
    // side, so both sides are checked. The 50×50 crop canvas is smaller than the image and changes
    // nothing.
    const std::vector<Case> cases = {
        {"no canvas", std::nullopt, "/out/a_128x96.png", 128, 96},
        {"exact canvas around the image", canvas(subject::Canvas::modeExact, 300, 200), "/out/a_300x200.png", 300, 200},
        {"exact canvas of the image's size", canvas(subject::Canvas::modeExact, 128, 96), "/out/a_128x96.png", 128, 96},
        {"crop canvas", canvas(subject::Canvas::modeCrop, 50, 50), "/out/a_128x96.png", 128, 96},
        {"exact canvas too narrow", canvas(subject::Canvas::modeExact, 127, 200), "", 0, 0},
        {"exact canvas too low", canvas(subject::Canvas::modeExact, 300, 95), "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = output(SizeMode::longEdge, 128, ExportFormat::png, ResampleMethod::exact);
        out.canvas = c.canvas;
        const auto plan =
            RecipeBatchPlanner::plan({{.outputIndex = 0, .output = out, .destination = "/out", .files = {"/in/a.jpg"}}},
                                     probe.function(), nothingExists);
        // An empty path marks a case that must be excluded; the checks after this block are for
        // those.
        if (!c.path.empty()) {
            ASSERT_EQ(plan.rows().size(), 1u);
            EXPECT_EQ(plan.rows()[0].outputPath, c.path);
            EXPECT_EQ(plan.rows()[0].width, c.width);
            EXPECT_EQ(plan.rows()[0].height, c.height);
            EXPECT_TRUE(plan.exceptions.empty());
            continue;
        }
        EXPECT_TRUE(plan.rows().empty());
        ASSERT_EQ(plan.exceptions.size(), 1u);
        const auto& e = plan.exceptions[0];
        // The sentence names the size after enlarging, 128×96, and not the 64×48 of the source,
        // because it is the enlarged image that has to fit.
        const std::string sentence = "CANVAS-TOO-LARGE — the resampled image (128×96) doesn’t fit inside the exact "
                                     "canvas (" +
                                     std::to_string(c.canvas->width) + "×" + std::to_string(c.canvas->height) + ").";
        EXPECT_EQ(e.reason, RecipeBatchPlan::Exception::Reason::canvas(sentence));
        EXPECT_EQ(e.explanation(), sentence);
        EXPECT_EQ(e.reason.exportCode(), "CANVAS_TOO_LARGE");
        // Looks for the code and the sentence between their tabs, so a match shows that both stand
        // in their own columns and that the sentence went in unchanged.
        EXPECT_NE(plan.exclusionsExport().find("\tCANVAS_TOO_LARGE\t" + sentence), std::string::npos);
    }
}

// A folder reached through a link is the folder: names claimed through one path are taken through
// the other, also for a folder the export has yet to make inside it.
TEST(RecipeBatchPlannerTest, ALinkedDestinationSharesItsFoldersNames) {
    testkit::TempDir root;
    fs::create_directories(root / "out" / "real");
    // The target "real" is relative, so it is resolved from the folder that holds the link. These
    // folders have to be real ones on disk, as a made-up path could not be followed.
    fs::create_directory_symlink("real", root / "out" / "link");
    FakeProbe probe;
    probe.sizes = {{"/in/a.jpg", {100, 50}}};
    const auto out = output(SizeMode::x2, 0, ExportFormat::png, ResampleMethod::exact, "{source}");
    // Tries the link as second and as first destination, then a folder "new" inside both. That one
    // does not exist, so it can't be resolved as a whole; the part that does exist has to be
    // resolved and the rest added to it.
    for (const auto& [first, second] :
         std::vector<std::pair<fs::path, fs::path>>{{root / "out" / "real", root / "out" / "link"},
                                                    {root / "out" / "link", root / "out" / "real"},
                                                    {root / "out" / "link" / "new", root / "out" / "real" / "new"}}) {
        SCOPED_TRACE(second.string());
        const auto plan =
            RecipeBatchPlanner::plan({{.outputIndex = 0, .output = out, .destination = first, .files = {"/in/a.jpg"}},
                                      {.outputIndex = 1, .output = out, .destination = second, .files = {"/in/a.jpg"}}},
                                     probe.function(), nothingExists);
        ASSERT_EQ(plan.rows().size(), 2u);
        // Each row keeps the path as it was given, through the link or not. The resolved folder
        // serves to compare names and does not replace the destination.
        EXPECT_EQ(plan.rows()[0].outputPath, (first / "a.png").string());
        EXPECT_EQ(plan.rows()[1].outputPath, (second / "a 2.png").string());
        // No file is reported as existing, so the number can only come from the first row's claim
        // on the same folder.
        EXPECT_TRUE(plan.rows()[1].numberedForCollision);
    }
}

// A recipe with three outputs over a folder of generated images, probed for real.
TEST(RecipeBatchPlannerTest, PlansAFolderWithSeveralOutputs) {
    testkit::TempDir in;
    testkit::TempDir out;
    testkit::writePng(in / "a.png", {.width = 100, .height = 50});
    // Wide enough to part the three outputs: doubled it is 18000, fine for PNG but over WebP's
    // limit of 16383, and at 9000 it is already larger than the third output's longest side of
    // 200.
    testkit::writePng(in / "big.png", {.width = 9000, .height = 10});
    testkit::writePng(in / "wide.png", {.width = 3000, .height = 100});
    testkit::writeText(in / "notes.txt", "hello");
    // Takes the name that wide.png would get at 2× as PNG. The content does not matter, just that
    // a file of that name is there.
    testkit::writeText(out / "wide_6000x200.png", "already here");
    const std::vector<fs::path> files = {in / "a.png", in / "big.png", in / "notes.txt", in / "wide.png"};

    std::map<fs::path, int> probes;
    // Uses the real probe on the files and only adds the count around it.
    auto probe = [&](const fs::path& path) {
        ++probes[path];
        return engine::SourceProbe::probe(path);
    };
    // All three outputs take the same files and write to one folder, so their names compete with
    // each other as well as with the file already there.
    const std::vector<RecipeBatchPlanner::Input> inputs = {
        {.outputIndex = 0,
         .output = output(SizeMode::x2, 0, ExportFormat::png, ResampleMethod::exact),
         .destination = out.path(),
         .files = files},
        {.outputIndex = 1,
         .output = output(SizeMode::x2, 0, ExportFormat::webp, ResampleMethod::exact),
         .destination = out.path(),
         .files = files},
        {.outputIndex = 2,
         .output = output(SizeMode::longEdge, 200, ExportFormat::png, ResampleMethod::clarity),
         .destination = out.path(),
         .files = files},
    };
    // No check for existing files is passed, so the default is used; it has to look at the disk,
    // or the name taken above would go unnoticed.
    const auto plan = RecipeBatchPlanner::plan(inputs, probe);
    for (const auto& file : files) EXPECT_EQ(probes[file], 1) << file;

    const std::string o = out.path().string();
    const std::string i = in.path().string();
    std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, bool>> rows;
    for (const auto& r : plan.rows())
        rows.emplace_back(r.outputIndex, r.source.filename().string(), r.width, r.height, r.outputPath,
                          r.numberedForCollision);
    using Row = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, bool>;
    // Rows come by output, then in the order of the files. In output 0, wide.png is numbered
    // because of the file on disk. In output 2, a.png is 200×100 again, since a longest side of
    // 200 doubles it too, so it meets the name output 0 claimed and gets " 2". The WebP names
    // differ by extension and meet nothing.
    EXPECT_EQ(rows, (std::vector<Row>{
                        {0, "a.png", 200, 100, o + "/a_200x100.png", false},
                        {0, "big.png", 18000, 20, o + "/big_18000x20.png", false},
                        {0, "wide.png", 6000, 200, o + "/wide_6000x200 2.png", true},
                        {1, "a.png", 200, 100, o + "/a_200x100.webp", false},
                        {1, "wide.png", 6000, 200, o + "/wide_6000x200.webp", false},
                        {2, "a.png", 200, 100, o + "/a_200x100 2.png", true},
                    }));
    EXPECT_EQ(plan.queuedCount(), 6u);

    std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> exceptions;
    for (const auto& e : plan.exceptions)
        exceptions.emplace_back(e.outputIndex, e.source.filename().string(), e.reason.exportCode(), e.groupLabel());
    using Ex = std::tuple<std::int64_t, std::string, std::string, std::string>;
    // Exclusions follow the same order, output by output. Twelve pairs of file and output went in;
    // six became rows and these are the other six.
    EXPECT_EQ(exceptions, (std::vector<Ex>{
                              {0, "notes.txt", "UNREADABLE", "Not a supported image"},
                              {1, "big.png", "OVER_CODEC_LIMIT", "Over the format's size limit"},
                              {1, "notes.txt", "UNREADABLE", "Not a supported image"},
                              {2, "big.png", "SMALLER_THAN_TARGET", "Target smaller than the source"},
                              {2, "notes.txt", "UNREADABLE", "Not a supported image"},
                              {2, "wide.png", "SMALLER_THAN_TARGET", "Target smaller than the source"},
                          }));
    // The reason has a label of its own, more general than the group label above, which speaks of
    // the format's limit for the same exclusion.
    EXPECT_EQ(plan.exceptions[1].reason.label(), "Too large to export");

    const std::string folder = out.path().filename().string();
    const std::string notImage = "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.";
    const std::string webpLimit = "18,000 × 20 is over WebP’s 16,383-pixel limit for one side. Choose a smaller "
                                  "target, or export PNG, JPEG or TIFF instead.";
    const std::string bigSmaller = "Target longest side 200 px is smaller than this 9,000 × 10 source. Choose at "
                                   "least 9,000 px, or downscale it in your other tool — Pelorin only enlarges.";
    const std::string wideSmaller = "Target longest side 200 px is smaller than this 3,000 × 100 source. Choose at "
                                    "least 3,000 px, or downscale it in your other tool — Pelorin only enlarges.";
    // Units come first, each with its rows and a blank line after it, then the exclusions with the
    // output they belong to in brackets. Row sizes are plain numbers, 18000 × 20, while the
    // explanations group their digits, 18,000 × 20. One file is counted as "1 file", not "1
    // files".
    EXPECT_EQ(RecipeBatchPlanner::previewLines(plan),
              (std::vector<std::string>{
                  "2× · PNG · Exact → “" + folder + "” (3 files)",
                  "  • a.png → 200 × 100 — a_200x100.png",
                  "  • big.png → 18000 × 20 — big_18000x20.png",
                  "  • wide.png → 6000 × 200 — wide_6000x200 2.png  (numbered — that name was taken)",
                  "",
                  "2× · WebP · Exact → “" + folder + "” (2 files)",
                  "  • a.png → 200 × 100 — a_200x100.webp",
                  "  • wide.png → 6000 × 200 — wide_6000x200.webp",
                  "",
                  "Longest side 200px · PNG · Clarity → “" + folder + "” (1 file)",
                  "  • a.png → 200 × 100 — a_200x100 2.png  (numbered — that name was taken)",
                  "",
                  "Excluded by preflight (6):",
                  "  • notes.txt — " + notImage + " [2× · PNG · Exact]",
                  "  • big.png — " + webpLimit + " [2× · WebP · Exact]",
                  "  • notes.txt — " + notImage + " [2× · WebP · Exact]",
                  "  • big.png — " + bigSmaller + " [Longest side 200px · PNG · Clarity]",
                  "  • notes.txt — " + notImage + " [Longest side 200px · PNG · Clarity]",
                  "  • wide.png — " + wideSmaller + " [Longest side 200px · PNG · Clarity]",
              }));

    // Here the exclusions are sorted by path, so those of one file stand together whichever output
    // they came from, unlike the preview. Under one path they keep the order of the outputs. Paths
    // are written in full.
    EXPECT_EQ(plan.exclusionsExport(),
              "file\toutput\tcode\texplanation\n" + i + "/big.png\t2× · WebP · Exact\tOVER_CODEC_LIMIT\t" + webpLimit +
                  "\n" + i + "/big.png\tLongest side 200px · PNG · Clarity\tSMALLER_THAN_TARGET\t" + bigSmaller + "\n" +
                  i + "/notes.txt\t2× · PNG · Exact\tUNREADABLE\t" + notImage + "\n" + i +
                  "/notes.txt\t2× · WebP · Exact\tUNREADABLE\t" + notImage + "\n" + i +
                  "/notes.txt\tLongest side 200px · PNG · Clarity\tUNREADABLE\t" + notImage + "\n" + i +
                  "/wide.png\tLongest side 200px · PNG · Clarity\tSMALLER_THAN_TARGET\t" + wideSmaller + "\n");
}

TEST(RecipeBatchPlannerTest, ExportSortsCanonicallyEquivalentPathsTogether) {
    auto exclusion = [](std::int64_t index, const std::string& path) {
        return RecipeBatchPlan::Exception{.outputIndex = index,
                                          .outputSummary = "S" + std::to_string(index),
                                          .source = path,
                                          .reason = RecipeBatchPlan::Exception::Reason::naming("N"),
                                          .detail = std::nullopt};
    };
    RecipeBatchPlan plan;
    // The accented name appears once as a single character and once as "e" with a combining
    // accent. They are the same text, so they must sort as equal and stay next to each other.
    plan.exceptions = {exclusion(1, "/in/\u00e9.png"), exclusion(0, "/in/f.png"), exclusion(0, "/in/e\u0301.png"),
                       exclusion(2, "/in/F.png")};
    // Compared byte by byte, the "e" with a combining accent would come before "f"; in composed
    // form both accented names come after it. As equals they keep their order in the list, S1
    // before S0. Capital F goes before small f, so case counts. The paths are still written as
    // they were spelled.
    EXPECT_EQ(plan.exclusionsExport(), "file\toutput\tcode\texplanation\n"
                                       "/in/F.png\tS2\tNAMING\tN\n"
                                       "/in/f.png\tS0\tNAMING\tN\n"
                                       "/in/\u00e9.png\tS1\tNAMING\tN\n"
                                       "/in/e\u0301.png\tS0\tNAMING\tN\n");
}

TEST(RecipeBatchPlannerTest, ExportEscapesFieldsAndNamesNamingCode) {
    RecipeBatchPlan plan;
    // The path holds the three characters that need care in a tab-separated list: a tab, a line
    // break and a backslash.
    plan.exceptions.push_back({.outputIndex = 0,
                               .outputSummary = "4× · PNG · Exact",
                               .source = "/in/tab\there\nnew\\line.png",
                               .reason = RecipeBatchPlan::Exception::Reason::naming("Malformed naming template."),
                               .detail = std::nullopt});
    // The tab and the line break are written as \t and \n, so the exclusion stays on one line with
    // four fields. The backslash is doubled, or a real "\n" in a path could not be told from an
    // escaped line break.
    EXPECT_EQ(plan.exclusionsExport(), "file\toutput\tcode\texplanation\n"
                                       "/in/tab\\there\\nnew\\\\line.png\t4× · PNG · Exact\tNAMING\tMalformed naming "
                                       "template.\n");
    // The preview is for reading and has no fields to protect, so the name appears as it is,
    // without its folder. With no units in the plan, the list starts at the exclusions, without a
    // blank line ahead and without the sentence for a recipe that has no outputs.
    EXPECT_EQ(
        RecipeBatchPlanner::previewLines(plan),
        (std::vector<std::string>{"Excluded by preflight (1):",
                                  "  • tab\there\nnew\\line.png — Malformed naming template. [4× · PNG · Exact]"}));
}

} // namespace
} // namespace pelorin::recipes
