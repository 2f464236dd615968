// Plain implementations of each operation of the AI-detail network, for checking the fast
// runner. Tensors are planar float arrays of one image: channel, then row, then column.
#pragma once
#include "engine/ai/ModelGraph.h"

#include <vector>

namespace pelorin::engine::ai::reference {

// Same-size 3×3 convolution with zero padding and bias (double accumulation).
std::vector<float> conv3x3(const std::vector<float>& in, int h, int w, const ConvLayer& layer);
// x for x > 0, slope·x otherwise; one slope for all channels or one per channel.
void prelu(std::vector<float>& x, int channels, int h, int w, const std::vector<float>& slopes);
// C·r² channels of h × w to C channels of h·r × w·r: out[c][y·r+i][x·r+j] = in[c·r²+i·r+j][y][x].
std::vector<float> pixelShuffle(const std::vector<float>& in, int channels, int h, int w, int r);
// out[c][Y][X] += in[c][Y / r][X / r] (nearest-neighbour ×r of the input, added).
void addNearest(std::vector<float>& out, const std::vector<float>& in, int channels, int h, int w, int r);
// The whole network on a 3 × h × w input; 3 × h·r × w·r out.
std::vector<float> run(const ModelGraph& graph, const std::vector<float>& input, int h, int w);

} // namespace pelorin::engine::ai::reference
