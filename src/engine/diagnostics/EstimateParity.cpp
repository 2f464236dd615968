/*
 * Runs the estimate model over one fixture image from the command line and leaves evidence that
 * can be compared with another run. Control passes from runParityMode through flag parsing in
 * runIfRequested to writeParityMosaic, which writes a mosaic PNG and a receipt. On request, a
 * capture object is created before inference and handed to the engine. Each record call then
 * stores a tensor as a raw file and adds its entry to tensors_. The capture must be closed with
 * finish after the mosaic is on disk, since that is where the manifest is written.
 */
#include "engine/diagnostics/EstimateParity.h"

#include "engine/ai/ModelGraph.h"
#include "engine/diagnostics/DiagnosticSupport.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/ProcessInfo.h"
#include "platform/Version.h"

#include <chrono>
#include <cstring>
#include <iostream>

namespace pelorin::engine {

using diagnostics::executionRecord;

namespace {

std::string nowISO() { return platform::json::formatISO8601(std::chrono::system_clock::now()); }

// Accepts exactly 40 hex digits in either case, so an abbreviated hash or a missing value fails.
// The cast matters because isxdigit is undefined for negative char values.
bool isFullSHA(const std::optional<std::string>& s) {
    return s && s->size() == 40 &&
           std::all_of(s->begin(), s->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Offsets keep their sign, so kind "input" at left -64, top 0 becomes input--64-0.bin. Kind, left
// and top together must be unique within a capture, or two tensors would share a file name.
std::string signedName(const std::string& kind, int left, int top) {
    return kind + "-" + std::to_string(left) + "-" + std::to_string(top) + ".bin";
}

} // namespace

std::string EstimateParityCapture::hash(const std::filesystem::path& file) { return platform::files::sha256File(file); }

// Builds the artifact's path relative to the package, joined with "/" whatever the platform's
// separator. Both paths are canonicalised first, so a link that leads out of the package is
// rejected. For base /m/pkg, the file /m/pkg/a/b.bin gives a/b.bin.
std::string EstimateParityCapture::artifactKey(const std::filesystem::path& file, const std::filesystem::path& base) {
    std::error_code ec;
    auto f = std::filesystem::weakly_canonical(file, ec);
    auto b = std::filesystem::weakly_canonical(base, ec);
    std::vector<std::string> fc, bc;
    for (const auto& part : f) fc.push_back(part.string());
    // A trailing slash can leave an empty last component in the base, which would never match the
    // file's path, so such components are dropped next.
    for (const auto& part : b) bc.push_back(part.string());
    while (!bc.empty() && bc.back().empty()) bc.pop_back();
    // Comparing whole components keeps /m/pkg2 from passing as a child of /m/pkg. The size test
    // comes first: it refuses the base itself and keeps std::equal from reading past the end of
    // fc.
    if (fc.size() <= bc.size() || !std::equal(bc.begin(), bc.end(), fc.begin())) {
        throw EstimateError::badModel("model artifact is outside package");
    }
    std::string key;
    for (std::size_t i = bc.size(); i < fc.size(); ++i) {
        key += (key.empty() ? "" : "/") + fc[i];
    }
    return key;
}

// Gathers a strided tensor into contiguous bytes with the last axis varying fastest. Strides count
// elements, not bytes, and storage must reach the largest offset they produce, as no bounds are
// checked here.
std::vector<std::uint8_t> EstimateParityCapture::packedBytes(const Tensor& tensor, int scalarSize) {
    const std::int64_t count = tensor.elementCount();
    std::vector<std::uint8_t> out(std::size_t(count) * std::size_t(scalarSize));
    const std::size_t dims = tensor.shape.size();
    std::vector<std::int64_t> index(dims, 0);
    for (std::int64_t i = 0; i < count; ++i) {
        // Splits the flat index into one coordinate per axis, last axis first. For shape 1,3,2,2
        // and strides 48,16,4,1, i = 7 gives coordinates 0,1,1,1 and offset 16 + 4 + 1 = 21. With
        // 4-byte scalars, bytes 84 to 87 of storage land at 28 to 31 of the output.
        std::int64_t rest = i, offset = 0;
        for (std::size_t d = dims; d-- > 0;) {
            index[d] = rest % tensor.shape[d];
            rest /= tensor.shape[d];
            offset += index[d] * tensor.strides[d];
        }
        std::memcpy(out.data() + std::size_t(i) * std::size_t(scalarSize),
                    tensor.storage.data() + std::size_t(offset) * std::size_t(scalarSize), std::size_t(scalarSize));
    }
    return out;
}

// All checks and hashing come before the directory is created on the last line, so a rejected
// capture leaves no folder behind and can be retried with the same path.
EstimateParityCapture::EstimateParityCapture(std::filesystem::path directory, const std::filesystem::path& fixture,
                                             const std::filesystem::path& modelPath, const EstimateModel& model,
                                             const std::optional<std::string>& sourceSHA)
    : directory_(std::move(directory)) {
    if (!isFullSHA(sourceSHA)) {
        throw EstimateError::badModel("--capture-tiles requires --source-sha FULL_GIT_SHA");
    }
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at this path counts as
    // existing. A new directory ensures that no files from an earlier capture get mixed in.
    if (std::filesystem::exists(std::filesystem::symlink_status(directory_, ec))) {
        throw EstimateError::badModel("capture directory must be new: " + directory_.string());
    }
    nlohmann::json artifacts = nlohmann::json::object();
    if (std::filesystem::is_directory(modelPath, ec)) {
        std::filesystem::recursive_directory_iterator it(modelPath, ec), end;
        if (ec) {
            throw EstimateError::badModel("cannot enumerate model artifact");
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                throw EstimateError::badModel("cannot enumerate model artifact");
            }
            if (it->is_regular_file(ec)) {
                // Keys are paths relative to the model folder, so equal file names in different
                // subfolders stay distinct.
                artifacts[artifactKey(it->path(), modelPath)] = hash(it->path());
            }
        }
    } else {
        // A model named by one of its files is the param/bin pair: both are listed.
        auto pair = ai::ModelFile::locate(modelPath);
        artifacts[pair.param.filename().string()] = hash(pair.param);
        artifacts[pair.bin.filename().string()] = hash(pair.bin);
    }
    const auto executable = platform::process::executablePath();
    if (executable.empty()) {
        throw EstimateError::badImage();
    }
    // The policy and execution details are read from the loaded model, not from the command line.
    const auto info = model.executionInfo();
    manifest_ = {
        {"schema_version", 1},
        {"kind", "estimate_shipping_capture"},
        {"fixture_name", fixture.filename().string()},
        {"fixture_sha256", hash(fixture)},
        {"model_artifacts_sha256", artifacts},
        {"model_path", modelPath.string()},
        {"source_sha", *sourceSHA},
        {"source_sha_provenance", "caller --source-sha; verify against build record"},
        {"executable_sha256", hash(executable)},
        {"compute_units_raw_value", int(model.kernelPolicy())},
        {"compute_units", ai::kernelPolicyName(model.kernelPolicy())},
        {"compute_units_note",
         "actual oneDNN configuration: the implementation and thread count are recorded beside it"},
        {"os", diagnostics::osDescription()},
        {"host", platform::process::hostName()},
        {"processors", platform::process::processorCount()},
        {"app_version", platform::appVersion()},
        {"app_build", platform::appBuild()},
        {"started_at", nowISO()},
    };
    manifest_.update(executionRecord(info));
    platform::files::createDirectories(directory_);
}

// The caller supplies what is particular to the tensor, and the fields common to all of them are
// added here. The hash is taken from the file after writing, so it describes what is on disk. Byte
// order is a fixed label: the bytes arrive in host order, which must therefore be little-endian.
void EstimateParityCapture::writeTensor(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                        nlohmann::json record) {
    auto file = directory_ / name;
    platform::files::writeAtomic(file, std::span<const std::uint8_t>(bytes));
    record["file"] = name;
    record["sha256"] = hash(file);
    record["byte_order"] = "little";
    record["axis_order"] = "NCHW";
    record["storage"] = "packed_logical_c_order";
    record["byte_count"] = bytes.size();
    tensors_.push_back(std::move(record));
}

void EstimateParityCapture::record(const Tensor& input, const std::string& kind, int left, int top) {
    // Only a single image with three channels in four dimensions is accepted. The strides are
    // checked too, because packedBytes would read before the start of storage with a negative one.
    bool ok = input.shape.size() == 4 && input.strides.size() == 4 && input.shape[0] == 1 && input.shape[1] == 3;
    for (auto s : input.strides) ok = ok && s >= 1;
    if (!ok) {
        throw EstimateError::badModel("diagnostic tensor must have positive-stride NCHW layout");
    }
    const int size = scalarSize(input.type);
    writeTensor(signedName(kind, left, top), packedBytes(input, size),
                {{"kind", kind},
                 {"left", left},
                 {"top", top},
                 {"dtype", scalarName(input.type)},
                 {"shape", input.shape},
                 {"original_strides_elements", input.strides}});
}

// Unlike the tensor overload, this one copies the values as they stand, without walking strides.
// They must already be in packed logical order, because writeTensor labels them so.
void EstimateParityCapture::record(const OwnedPrediction& prediction, const std::string& kind, int left, int top) {
    std::vector<std::uint8_t> bytes(prediction.values.size() * 4);
    std::memcpy(bytes.data(), prediction.values.data(), bytes.size()); // little-endian host
    writeTensor(signedName(kind, left, top), bytes,
                {{"kind", kind},
                 {"left", left},
                 {"top", top},
                 {"dtype", "float32"},
                 {"shape", prediction.shape},
                 {"original_strides_elements", prediction.originalStrides},
                 {"original_data_type_raw_value", prediction.originalDataType}});
}

// Copies the mosaic in so that the capture folder is complete by itself, and hashes that copy. The
// manifest goes last: a run that fails earlier leaves no capture.json. The source shape is stored
// height first, the reverse of the parameter order.
void EstimateParityCapture::finish(const std::filesystem::path& mosaic, int width, int height) {
    auto copy = directory_ / "mosaic.png";
    platform::files::copyDurable(mosaic, copy, true);
    manifest_["mosaic_sha256"] = hash(copy);
    manifest_["source_shape_hw"] = {height, width};
    manifest_["tensors"] = tensors_;
    manifest_["finished_at"] = nowISO();
    diagnostics::writeJSON(directory_ / "capture.json", manifest_);
}

namespace EstimateParity {

void writeParityMosaic(EstimateEngine& engine, const std::filesystem::path& fixture,
                       const std::filesystem::path& modelPath, const std::filesystem::path& output,
                       const std::optional<std::filesystem::path>& capturePath,
                       const std::optional<std::string>& sourceSHA, ai::KernelPolicy policy) {
    RgbaPixels upright = diagnostics::loadUprightFixture(fixture);
    auto model = engine.model(modelPath, policy);
    std::optional<EstimateParityCapture> capture;
    if (capturePath) {
        // Built before inference, so a bad SHA or an existing capture folder stops the run before
        // the costly part.
        capture.emplace(*capturePath, fixture, modelPath, *model, sourceSHA);
    }
    RgbaPixels mosaic = engine.inferTiled(upright, *model, capture ? &*capture : nullptr, {});
    // The folder is named after the fixture without its extension, so photo.jpg and photo.png
    // would share one.
    auto folder = output / fixture.stem();
    platform::files::createDirectories(folder);
    auto png = folder / "mosaic.png";
    diagnostics::writePNG(png, mosaic);
    nlohmann::json receipt = {
        {"compute_units", ai::kernelPolicyName(model->kernelPolicy())},
        {"compute_units_raw_value", int(model->kernelPolicy())},
        {"fixture", fixture.filename().string()},
        {"mosaic_sha256", platform::files::sha256File(png)},
        {"prediction_storage", "owned Float32 copied with physical strides before blend"},
        {"source_sha", sourceSHA.value_or("unrecorded")},
    };
    receipt.update(executionRecord(model->executionInfo()));
    diagnostics::writeJSON(folder / "receipt.json", receipt);
    if (capture) {
        // This has to follow writePNG, because finish copies the PNG from disk.
        capture->finish(png, upright.width, upright.height);
    }
}

// An empty result means that parity mode was not asked for and the caller may carry on. Otherwise
// the value is an exit code: 0 on success, 2 for bad usage or a failed run.
std::optional<int> runIfRequested(const std::vector<std::string>& args) {
    using diagnostics::flagValue;
    if (!diagnostics::hasFlag(args, "--parity")) {
        return std::nullopt;
    }
    auto model = flagValue(args, "--model"), fixture = flagValue(args, "--fixture"),
         out = flagValue(args, "--coreml-out");
    if (!model || !fixture || !out) {
        std::cerr << "usage: Pelorin --parity --model MODEL --fixture IMAGE --coreml-out DIR\n";
        return 2;
    }
    ai::KernelPolicy policy = ai::KernelPolicy::jitAllThreads;
    // Asking hasFlag first makes a flag without a value an error; flagValue alone would look the
    // same as no flag and silently keep the default policy.
    if (diagnostics::hasFlag(args, "--compute-units")) {
        auto value = flagValue(args, "--compute-units");
        if (!value) {
            return 2;
        }
        auto named = ai::kernelPolicyNamed(*value);
        if (!named) {
            std::cerr << "--compute-units must be cpuOnly, cpuAndGPU or all\n";
            return 2;
        }
        policy = *named;
    }
    std::optional<std::filesystem::path> capture;
    if (auto c = flagValue(args, "--capture-tiles")) {
        capture = diagnostics::absolutePath(*c);
    }
    // Turns exceptions from loading, inference and writing into a message and an exit code. Output
    // written before the failure stays where it is.
    try {
        writeParityMosaic(EstimateEngine::shared(), diagnostics::absolutePath(*fixture),
                          diagnostics::absolutePath(*model), diagnostics::absolutePath(*out), capture,
                          flagValue(args, "--source-sha"), policy);
    } catch (const std::exception& e) {
        std::cerr << "parity: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

} // namespace EstimateParity

std::optional<int> runParityMode(int argc, char** argv) {
    return EstimateParity::runIfRequested(diagnostics::argumentsOf(argc, argv));
}

} // namespace pelorin::engine
