/*
 * Evaluates the network with plain nested loops, one operation after another. run passes a tensor
 * through each convolution and its optional activation at the input's own height and width;
 * pixelShuffle then trades channels for resolution, and addNearest adds the enlarged input, so the
 * convolutions supply only the difference from it. The functions share no state. They take their
 * sizes from the arguments, so the caller must pass vectors whose lengths match them.
 */
#include "engine/ai/ReferenceOps.h"

#include <cstddef>

namespace pelorin::engine::ai::reference {

std::vector<float> conv3x3(const std::vector<float>& in, int h, int w, const ConvLayer& layer) {
    const std::size_t plane = std::size_t(h) * std::size_t(w);
    std::vector<float> out(std::size_t(layer.outChannels) * plane);
    for (int o = 0; o < layer.outChannels; ++o) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double sum = layer.bias[std::size_t(o)];
                for (int i = 0; i < layer.inChannels; ++i) {
                    // Kernels lie output channel first, nine weights each: with 3 input channels,
                    // the kernel for o = 2 and i = 1 starts at (2·3 + 1)·9 = 63.
                    const float* k =
                        &layer.weights[(std::size_t(o) * std::size_t(layer.inChannels) + std::size_t(i)) * 9];
                    const float* src = &in[std::size_t(i) * plane];
                    for (int ky = 0; ky < 3; ++ky) {
                        int sy = y + ky - 1;
                        // Skipping a neighbour outside the image equals reading a zero there. The
                        // pixel at (0, 0) therefore uses only four of the nine weights.
                        if (sy < 0 || sy >= h) {
                            continue;
                        }
                        for (int kx = 0; kx < 3; ++kx) {
                            int sx = x + kx - 1;
                            if (sx < 0 || sx >= w) {
                                continue;
                            }
                            sum += double(k[ky * 3 + kx]) *
                                   double(src[std::size_t(sy) * std::size_t(w) + std::size_t(sx)]);
                        }
                    }
                }
                out[std::size_t(o) * plane + std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(sum);
            }
        }
    }
    return out;
}

void prelu(std::vector<float>& x, int channels, int h, int w, const std::vector<float>& slopes) {
    const std::size_t plane = std::size_t(h) * std::size_t(w);
    for (int c = 0; c < channels; ++c) {
        float s = slopes.size() == 1 ? slopes[0] : slopes[std::size_t(c)];
        for (std::size_t i = 0; i < plane; ++i) {
            float& v = x[std::size_t(c) * plane + i];
            if (v <= 0) {
                v *= s;
            }
        }
    }
}

std::vector<float> pixelShuffle(const std::vector<float>& in, int channels, int h, int w, int r) {
    const int H = h * r, W = w * r;
    std::vector<float> out(std::size_t(channels) * std::size_t(H) * std::size_t(W));
    for (int c = 0; c < channels; ++c) {
        for (int Y = 0; Y < H; ++Y) {
            for (int X = 0; X < W; ++X) {
                // With r = 4, output pixel c = 1, Y = 6, X = 9 comes from channel 16 + 2·4 + 1 =
                // 25, at row 1 and column 2.
                int src = c * r * r + (Y % r) * r + (X % r);
                out[(std::size_t(c) * std::size_t(H) + std::size_t(Y)) * std::size_t(W) + std::size_t(X)] =
                    in[(std::size_t(src) * std::size_t(h) + std::size_t(Y / r)) * std::size_t(w) + std::size_t(X / r)];
            }
        }
    }
    return out;
}

void addNearest(std::vector<float>& out, const std::vector<float>& in, int channels, int h, int w, int r) {
    const int H = h * r, W = w * r;
    for (int c = 0; c < channels; ++c) {
        for (int Y = 0; Y < H; ++Y) {
            for (int X = 0; X < W; ++X) {
                out[(std::size_t(c) * std::size_t(H) + std::size_t(Y)) * std::size_t(W) + std::size_t(X)] +=
                    in[(std::size_t(c) * std::size_t(h) + std::size_t(Y / r)) * std::size_t(w) + std::size_t(X / r)];
            }
        }
    }
}

std::vector<float> run(const ModelGraph& graph, const std::vector<float>& input, int h, int w) {
    // The layers work on a copy because addNearest needs the original input again at the end.
    std::vector<float> x = input;
    for (const auto& conv : graph.convs) {
        x = conv3x3(x, h, w, conv);
        if (!conv.preluSlopes.empty()) {
            prelu(x, conv.outChannels, h, w, conv.preluSlopes);
        }
    }
    // The last convolution must leave outputChannels·upscale² channels here, which is 3·16 = 48
    // with the graph's default values.
    auto out = pixelShuffle(x, graph.outputChannels(), h, w, graph.upscale);
    addNearest(out, input, graph.outputChannels(), h, w, graph.upscale);
    return out;
}

} // namespace pelorin::engine::ai::reference
