// The AI-detail network's 3×3 convolutions by the Winograd transform F(4×4, 3×3): each 4×4
// block of outputs comes from a 6×6 block of inputs with 36 multiplications per channel pair
// instead of 144, the 36 products done as small matrix products over the channels. Bias and
// PReLU are applied in the output transform, so every layer is one pass over its activations.
// Activations are channels-last with a zero border, so no pixel needs a bounds check.
#pragma once
#include "engine/ai/ModelGraph.h"

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace pelorin::engine::ai::winograd {

// Whether this CPU runs these kernels (they need AVX-512).
bool available();
// Whether every layer fits them: output channels in multiples of 16, and the input channels
// of every layer but the first too (the first reads the planar image directly).
bool fits(const ModelGraph& graph);
// The implementation's name for execution reports.
std::string implementationName();

// Floats on 64-byte boundaries, for whole-register loads.
class Floats {
public:
    Floats() = default;
    explicit Floats(std::size_t count);
    float* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t size_ = 0;
};

// h × w pixels of `channels` floats, channels-last, inside a border of zeros: one pixel on the
// top and left, and on the bottom and right up to whole 4×4 blocks plus one.
struct Frame {
    int h = 0, w = 0, channels = 0;
    int rows() const { return (h + 3) / 4 * 4 + 2; }
    int columns() const { return (w + 3) / 4 * 4 + 2; }
    std::size_t floats() const { return std::size_t(rows()) * std::size_t(columns()) * std::size_t(channels); }
    // The first channel of pixel (y, x); y and x run from -1 into the border.
    std::size_t at(int y, int x) const {
        return (std::size_t(y + 1) * std::size_t(columns()) + std::size_t(x + 1)) * std::size_t(channels);
    }
};

// One convolution with its weights rearranged once: for the first layer 27·in rows of the
// output channels (direct), for the others the 36 transformed in × out matrices.
struct Layer {
    int inChannels = 0;
    int outChannels = 0;
    bool first = false;
    Floats weights;
    Floats bias;
    Floats slopes; // one per output channel; empty without PReLU
};
Layer prepare(const ConvLayer& layer, bool first);

// Runs body(begin, end) over disjoint ranges of [0, count) in parallel; the runner's thread team.
using ForEach = std::function<void(int count, const std::function<void(int, int)>& body)>;

// Per-call working memory for `slots` threads at once.
class Scratch {
public:
    Scratch(int slots, int maxChannels);
    int slots() const { return slots_; }
    float* slot(int k) const { return memory_.data() + std::size_t(k) * perSlot_; }

private:
    int slots_;
    std::size_t perSlot_;
    Floats memory_;
};

// The first layer on a planar in × h × w image, into `out` (a Frame of outChannels).
void convolveFirst(const Layer& layer, const float* planar, int h, int w, float* out, const ForEach& forEach);
// A later layer from one Frame (inChannels) into another (outChannels).
void convolve(const Layer& layer, const float* in, int h, int w, float* out, Scratch& scratch, const ForEach& forEach);

} // namespace pelorin::engine::ai::winograd
