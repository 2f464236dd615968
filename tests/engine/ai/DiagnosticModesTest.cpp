/*
 * Drives the timing and parity commands through their argument lists, as a command line would, and
 * judges them by exit code, standard error and the files they leave. Most tests start from a
 * fixture that writes a tiny model and a synthetic PNG into a temporary folder; the reports are
 * then read back as JSON. A missing mode flag yields no exit code at all, 0 means the work was
 * done, 1 that runs failed but were recorded, and 2 that arguments were refused or the report
 * could not be written. The last test calls the capture helpers directly.
 */
#include "AiTestSupport.h"
#include "TinyModel.h"
#include "engine/diagnostics/DiagnosticSupport.h"
#include "engine/diagnostics/EstimateParity.h"
#include "engine/diagnostics/EstimateTiming.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;
using namespace pelorin::engine::ai::testing;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    // Declared before the paths, because the constructor's files all go below this folder.
    pelorin::testkit::TempDir dir;
    fs::path model, image;
    // The default size fits one tile. The name can be changed because the parity command names its
    // output folder after the image.
    explicit Fixture(int w = 40, int h = 30, const std::string& name = "photo.png") {
        makeTinyModel({.hidden = {4}}).write(dir / "model", "tiny");
        model = dir / "model";
        image = dir / name;
        diagnostics::writePNG(image, syntheticImage(w, h, 3));
    }
};

// The parse result is dereferenced unchecked, so this is for files that must exist and hold valid
// JSON.
nlohmann::json readJSON(const fs::path& p) { return *pelorin::platform::json::parse(pelorin::testkit::readText(p)); }

std::optional<int> timing(std::vector<std::string> args) { return EstimateTiming::runIfRequested(args); }
std::optional<int> parity(std::vector<std::string> args) { return EstimateParity::runIfRequested(args); }

} // namespace

TEST(EstimateTiming, RefusesBadArguments) {
    Fixture f;
    const std::string m = f.model.string(), i = f.image.string(), out = (f.dir / "r.json").string();
    // Without the mode flag the other arguments are not judged, and the result is empty instead of
    // an error code.
    EXPECT_EQ(timing({"--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "5"}), std::nullopt);
    // Each list breaks one rule: no budget, a zero or infinite one, repeats above or below the
    // range or not a number, and a last option without its value.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out},
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "0"},
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "inf"},
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "5",
              "--repeats", "11"},
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "5",
              "--repeats", "0"},
             {"--estimate-timing", "--model", m, "--fixture", i, "--timing-out", out, "--max-image-ms", "5",
              "--repeats", "two"},
             {"--estimate-timing", "--fixture", i, "--timing-out", out, "--max-image-ms", "5", "--model"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(timing(args), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), EstimateTiming::usage);
    }
    // Every refused list named this output, or would have, so its absence shows that refusal comes
    // before any writing.
    EXPECT_FALSE(fs::exists(out));
}

TEST(EstimateTiming, WritesReportForThreePolicies) {
    Fixture f;
    // Neither parent folder exists yet; the command has to create both.
    auto out = f.dir / "deep" / "folder" / "report.json";
    // A leading plus sign is accepted, so this asks for two repeats of three policies, six runs in
    // all.
    EXPECT_EQ(timing({"--estimate-timing", "--model", f.model.string(), "--fixture", f.image.string(), "--timing-out",
                      out.string(), "--max-image-ms", "600000", "--repeats", "+2"}),
              0);
    auto r = readJSON(out);
    // The exact number of top-level keys is pinned, so adding or removing a report field means
    // changing this count.
    EXPECT_EQ(r.size(), 24u);
    EXPECT_EQ(r["schema"], "com.pelorin.estimate-timing");
    EXPECT_EQ(r["complete"], true);
    EXPECT_EQ(r["any_run_within_budget"], true);
    EXPECT_EQ(r["model"]["version"], EstimateEngine::modelVersion);
    EXPECT_EQ(r["tiling"]["stride"], 192);
    ASSERT_EQ(r["runs"].size(), 6u);
    // Runs are grouped by policy with the repeats side by side. Index 3, for example, is the
    // second repeat of cpuAndGPU, which is no longer cold.
    const char* names[] = {"cpuOnly", "cpuOnly", "cpuAndGPU", "cpuAndGPU", "all", "all"};
    for (std::size_t k = 0; k < 6; ++k) {
        const auto& run = r["runs"][k];
        EXPECT_EQ(run["compute_units"], names[k]);
        EXPECT_EQ(run["status"], "completed");
        EXPECT_EQ(run["repeat"], int(k % 2) + 1);
        EXPECT_EQ(run["cold_prediction"], k % 2 == 0);
        // The 40-pixel-wide fixture is enlarged four times.
        EXPECT_EQ(run["output_width"], 160);
        EXPECT_EQ(run["tile_count"], 1);
        EXPECT_EQ(run["engine"], "oneDNN");
        // This compares two truths, so it checks both ways: cpuAndGPU must report one thread, and
        // the other two policies must report some other number.
        EXPECT_EQ(run["threads"].get<int>() == 1, std::string(names[k]) == "cpuAndGPU");
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r["runs"][0]["isa"].get<std::string>().rfind("ref", 0), 0u);
    // The second repeat uses the model already loaded for its policy, so its load time is exactly
    // zero.
    EXPECT_EQ(r["runs"][1]["model_load_ms"], 0.0);
    // A budget no run meets: still completed, none within it.
    EXPECT_EQ(timing({"--estimate-timing", "--model", f.model.string(), "--fixture", f.image.string(), "--timing-out",
                      out.string(), "--max-image-ms", "0.000001"}),
              0);
    EXPECT_EQ(readJSON(out)["any_run_within_budget"], false);
}

TEST(EstimateTiming, FailuresAreRecorded) {
    Fixture f;
    auto out = f.dir / "r.json";
    // A model that can't be loaded gives exit code 1, yet the report is still written, with an
    // entry for each policy.
    EXPECT_EQ(timing({"--estimate-timing", "--model", (f.dir / "missing").string(), "--fixture", f.image.string(),
                      "--timing-out", out.string(), "--max-image-ms", "10"}),
              1);
    auto r = readJSON(out);
    // Without a repeat count each policy runs once.
    ASSERT_EQ(r["runs"].size(), 3u);
    for (const auto& run : r["runs"]) {
        EXPECT_EQ(run["stage"], "model_load");
        EXPECT_EQ(run["usable_within_budget"], false);
    }
    // Here the model is good and the image is missing. The same report path is written again, so
    // the checks below see only this failure.
    EXPECT_EQ(timing({"--estimate-timing", "--model", f.model.string(), "--fixture", (f.dir / "nope.png").string(),
                      "--timing-out", out.string(), "--max-image-ms", "10"}),
              1);
    EXPECT_EQ(readJSON(out)["runs"][0]["status"], "failed");
    EXPECT_TRUE(readJSON(out)["runs"][0].contains("elapsed_before_failure_ms"));
    // A plain file stands where the report's parent folder should be, so no report can hold the
    // failure; it goes to standard error with code 2.
    pelorin::testkit::writeText(f.dir / "file", "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(timing({"--estimate-timing", "--model", f.model.string(), "--fixture", f.image.string(), "--timing-out",
                      (f.dir / "file" / "r.json").string(), "--max-image-ms", "10"}),
              2);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("estimate timing: ", 0), 0u);
}

TEST(EstimateParity, RefusesBadArguments) {
    Fixture f;
    const std::string m = f.model.string(), i = f.image.string(), out = (f.dir / "out").string();
    EXPECT_EQ(parity({"--model", m}), std::nullopt);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The misspelt case shows that policy names are case-sensitive, and an option without its
    // value is refused silently. A 39-digit hash is one short. The last case has a valid 40-digit
    // hash, capitals included, so it gets as far as the check that the capture folder is new.
    for (const auto& c : std::vector<Case>{
             {{"--parity", "--model", m, "--fixture", i},
              "usage: Pelorin --parity --model MODEL --fixture IMAGE --coreml-out DIR\n"},
             {{"--parity", "--model", m, "--fixture", i, "--coreml-out", out, "--compute-units", "cpuandgpu"},
              "--compute-units must be cpuOnly, cpuAndGPU or all\n"},
             {{"--parity", "--model", m, "--fixture", i, "--coreml-out", out, "--compute-units"}, ""},
             {{"--parity", "--model", m, "--fixture", i, "--coreml-out", out, "--capture-tiles",
               (f.dir / "cap").string()},
              "parity: Enhance model failed: --capture-tiles requires --source-sha FULL_GIT_SHA\n"},
             {{"--parity", "--model", m, "--fixture", i, "--coreml-out", out, "--capture-tiles",
               (f.dir / "cap").string(), "--source-sha", std::string(39, 'a')},
              "parity: Enhance model failed: --capture-tiles requires --source-sha FULL_GIT_SHA\n"},
             {{"--parity", "--model", m, "--fixture", i, "--coreml-out", out, "--capture-tiles", f.dir.path().string(),
               "--source-sha", std::string(40, 'A')},
              "parity: Enhance model failed: capture directory must be new: " + f.dir.path().string() + "\n"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(parity(c.args), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // No refused call may leave an output or capture folder behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(f.dir / "cap"));
}

TEST(EstimateParity, WritesMosaicReceiptAndCapture) {
    // At 224 pixels one tile covers the image: it starts at -16 and spans 256, ending at 240,
    // which is 16 pixels past each edge. The name has two dots to show that only the last
    // extension is dropped for the folder.
    Fixture f(224, 224, "cat.photo.png");
    auto out = f.dir / "out", cap = f.dir / "caps" / "one";
    // Forty hexadecimal digits in mixed case; the receipt must keep them exactly as given.
    const std::string sha = "0123456789abcdef0123456789ABCDEF01234567";
    ASSERT_EQ(parity({"--parity", "--model", f.model.string(), "--fixture", f.image.string(), "--coreml-out",
                      out.string(), "--capture-tiles", cap.string(), "--source-sha", sha, "--compute-units",
                      "cpuAndGPU"}),
              0);
    auto folder = out / "cat.photo";
    auto receipt = readJSON(folder / "receipt.json");
    EXPECT_EQ(receipt["compute_units"], "cpuAndGPU");
    EXPECT_EQ(receipt["compute_units_raw_value"], 1);
    EXPECT_EQ(receipt["fixture"], "cat.photo.png");
    EXPECT_EQ(receipt["source_sha"], sha);
    EXPECT_EQ(receipt["mosaic_sha256"], pelorin::platform::files::sha256File(folder / "mosaic.png"));
    // The file names carry the tile's origin, -16 and -16, after their separators. The input holds
    // 3 × 256 × 256 floats of 4 bytes, or 786432 bytes; the prediction is four times larger each
    // way, so 16 times the size.
    EXPECT_EQ(fs::file_size(cap / "input--16--16.bin"), 786432u);
    EXPECT_EQ(fs::file_size(cap / "prediction--16--16.bin"), 12582912u);
    auto manifest = readJSON(cap / "capture.json");
    EXPECT_EQ(manifest["kind"], "estimate_shipping_capture");
    EXPECT_EQ(manifest["source_shape_hw"], nlohmann::json::array({224, 224}));
    // One tile leaves two tensors, its input first and its prediction second.
    ASSERT_EQ(manifest["tensors"].size(), 2u);
    EXPECT_EQ(manifest["tensors"][0]["kind"], "input");
    EXPECT_EQ(manifest["tensors"][0]["shape"], nlohmann::json::array({1, 3, 256, 256}));
    EXPECT_EQ(manifest["tensors"][1]["original_data_type_raw_value"], 65568);
    EXPECT_EQ(manifest["tensors"][1]["sha256"], pelorin::platform::files::sha256File(cap / "prediction--16--16.bin"));
    EXPECT_EQ(manifest["model_artifacts_sha256"].size(), 2u);
    EXPECT_TRUE(manifest["model_artifacts_sha256"].contains("tiny.param"));
    EXPECT_EQ(manifest["mosaic_sha256"], receipt["mosaic_sha256"]);
    // Deterministic: a second run into a new capture folder makes the same mosaic.
    ASSERT_EQ(parity({"--parity", "--model", f.model.string(), "--fixture", f.image.string(), "--coreml-out",
                      (f.dir / "out2").string(), "--compute-units", "cpuAndGPU"}),
              0);
    EXPECT_EQ(readJSON(f.dir / "out2" / "cat.photo" / "receipt.json")["mosaic_sha256"], receipt["mosaic_sha256"]);
    // Without a capture the source hash may be omitted, and the receipt says so in words.
    EXPECT_EQ(readJSON(f.dir / "out2" / "cat.photo" / "receipt.json")["source_sha"], "unrecorded");
}

TEST(EstimateParity, PackedBytesFollowStrides) {
    Tensor t;
    t.type = ScalarType::float32;
    t.shape = {1, 3, 1, 2};
    // Strides count elements, not bytes: channel c at column x lies at c + 3x. Channel 1, column 1
    // is therefore element 4, the value 11.
    t.strides = {6, 1, 6, 3}; // channels interleaved
    t.storage.resize(6 * 4);
    // Each value is 10c + x, so the packed result shows directly where each element came from.
    float v[6] = {0, 10, 20, 1, 11, 21}; // (c, x): x fastest in memory per channel group
    std::memcpy(t.storage.data(), v, sizeof v);
    auto bytes = EstimateParityCapture::packedBytes(t, 4);
    std::vector<float> got(6);
    std::memcpy(got.data(), bytes.data(), 24);
    // Packing walks the shape in order, with columns fastest, then channels, whatever the order in
    // memory.
    EXPECT_EQ(got, (std::vector<float>{0, 1, 10, 11, 20, 21}));
    // The key is the path relative to the model folder; a file outside that folder has none, so
    // the call throws.
    EXPECT_EQ(EstimateParityCapture::artifactKey("/a/b/c/d.bin", "/a/b"), "c/d.bin");
    EXPECT_THROW(EstimateParityCapture::artifactKey("/a/x.bin", "/a/b"), EstimateError);
}
