// The parity diagnostic mode ("--parity"): runs the AI inference on one fixture with a given
// model and kernel policy and writes the raw 4× mosaic, a receipt and, on request, every
// tile's input and prediction tensors with hashes and provenance.
// Runs headless before the application starts; nothing else runs in the process.
#pragma once
#include "engine/ai/EstimateEngine.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// Tile captures of one parity run: tensor files, their records and the manifest.
class EstimateParityCapture : public EstimateCapture {
public:
    // Checks the source identifier (40 hex digits) and that `directory` does not exist, hashes
    // the model files, the fixture and this executable, then creates the folder.
    EstimateParityCapture(std::filesystem::path directory, const std::filesystem::path& fixture,
                          const std::filesystem::path& modelPath, const EstimateModel& model,
                          const std::optional<std::string>& sourceSHA);

    void record(const Tensor& input, const std::string& kind, int left, int top) override;
    void record(const OwnedPrediction& prediction, const std::string& kind, int left, int top) override;
    // Copies the mosaic in, adds the closing keys and writes capture.json.
    void finish(const std::filesystem::path& mosaic, int width, int height);

    const nlohmann::json& manifest() const { return manifest_; }

    static std::string hash(const std::filesystem::path& file);
    // `file` relative to `base` with "/" between components; badModel when it lies outside.
    static std::string artifactKey(const std::filesystem::path& file, const std::filesystem::path& base);
    // The elements in logical C order, each scalar's bytes as stored.
    static std::vector<std::uint8_t> packedBytes(const Tensor& tensor, int scalarSize);

private:
    void writeTensor(const std::string& name, const std::vector<std::uint8_t>& bytes, nlohmann::json record);

    std::filesystem::path directory_;
    nlohmann::json manifest_;
    nlohmann::json tensors_ = nlohmann::json::array();
};

namespace EstimateParity {

// Nothing when "--parity" is absent; 0 after a successful run; 2 after any failure.
std::optional<int> runIfRequested(const std::vector<std::string>& arguments);

// The run itself, on `engine` (the shared runner in the mode).
void writeParityMosaic(EstimateEngine& engine, const std::filesystem::path& fixture,
                       const std::filesystem::path& modelPath, const std::filesystem::path& output,
                       const std::optional<std::filesystem::path>& capturePath,
                       const std::optional<std::string>& sourceSHA, ai::KernelPolicy policy);

} // namespace EstimateParity

// For the entry point: the mode's exit status, or nothing when the arguments do not ask for it.
std::optional<int> runParityMode(int argc, char** argv);

} // namespace pelorin::engine
