// The AI-detail network as our runner executes it: a chain of 3×3 convolutions (each with a bias
// and an optional PReLU), a pixel shuffle by r, plus the nearest-neighbour ×r of the input.
// Read from an ncnn param/bin pair by ModelFile; weights are float32 from load on.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::engine::ai {

struct ConvLayer {
    std::string name;
    int inChannels = 0;
    int outChannels = 0;
    std::vector<float> weights; // OIHW, 3×3 kernels: outChannels × inChannels × 9
    std::vector<float> bias;    // outChannels
    // Empty: no activation. One value: a shared slope. Otherwise one slope per output channel.
    std::vector<float> preluSlopes;
};

// Thread-safety: immutable after load; share freely.
struct ModelGraph {
    int inputChannels = 3;
    int upscale = 4; // pixel-shuffle factor, equal to the nearest-neighbour factor of the input
    std::vector<ConvLayer> convs;

    int outputChannels() const { return inputChannels; }
    // Multiply-adds of one evaluation on an h × w input, counted as two operations each.
    double flops(int h, int w) const;
};

// Reads and validates an ncnn param/bin pair. Every count, key, shape, offset and size is
// checked against the files before use; anything this runner cannot execute exactly is refused
// with EstimateError::badModel. Float16 and float32 weight storage are accepted.
namespace ModelFile {

std::shared_ptr<const ModelGraph> load(const std::filesystem::path& param, const std::filesystem::path& bin);
std::shared_ptr<const ModelGraph> parse(const std::string& paramText, const std::string& binBytes);

// The pair a model location names: a folder holding one *.param (and the .bin of the same stem),
// or a .param file (with its .bin beside it), or a .bin file (with its .param beside it).
struct Pair {
    std::filesystem::path param;
    std::filesystem::path bin;
};
Pair locate(const std::filesystem::path& location);

} // namespace ModelFile

} // namespace pelorin::engine::ai
