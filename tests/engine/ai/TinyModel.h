// Small ncnn param/bin pairs of the AI-detail network's shape, written by the tests themselves.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace pelorin::engine::ai::testing {

// param holds the graph as text and bin the weights, which carry no names or offsets: the two
// match only through layer order.
struct TinyModel {
    std::string param;
    std::string bin;

    // Binary mode keeps line ends and weight bytes unchanged. The streams are temporaries, so both
    // files are closed when this returns.
    void write(const std::filesystem::path& dir, const std::string& stem = "tiny") const {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / (stem + ".param"), std::ios::binary) << param;
        std::ofstream(dir / (stem + ".bin"), std::ios::binary) << bin;
    }
};

// Low byte first whatever the host's byte order: 0x01306B47 becomes 47 6B 30 01.
inline void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
inline void putF32(std::string& out, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}
// Round-to-nearest float → binary16 (normal range only, enough for test weights).
inline std::uint16_t toHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    std::uint32_t sign = (x >> 16) & 0x8000u;
    // Moves the exponent from float's bias of 127 to binary16's 15. For 0.1f this gives 11, and
    // the result is 0x2E66.
    int e = int((x >> 23) & 0xff) - 127 + 15;
    std::uint32_t m = x & 0x7fffffu;
    // Magnitudes below 2⁻¹⁴ become zero with their sign kept.
    if (e <= 0) return std::uint16_t(sign);
    std::uint32_t h = sign | (std::uint32_t(e) << 10) | (m >> 13);
    // A carry out of the mantissa runs into the exponent, as it should: just below 1.0, 0x3BFF
    // becomes 0x3C00, which is 1.0.
    if ((m >> 12) & 1u) ++h;
    return std::uint16_t(h);
}

struct TinySpec {
    std::vector<int> hidden{8}; // output channels of each hidden convolution
    int upscale = 4;
    bool half = true;         // float16 weight storage (else float32)
    bool sharedSlope = false; // PReLU with one slope
    unsigned seed = 7;
    float weightScale = 0.2f;
};

// Input → Split → conv(+PReLU)… → conv(3·r²) → PixelShuffle, Interp nearest → BinaryOp add.
inline TinyModel makeTinyModel(const TinySpec& spec = {}) {
    // Both storages draw the same sequence, so their weights differ only by float16 rounding.
    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<float> dist(-spec.weightScale, spec.weightScale);
    std::vector<std::string> lines;
    std::string bin;
    int blobs = 0;
    auto blob = [&] { return "b" + std::to_string(blobs++); };
    std::string data = "data";
    // Counts "data", so generated names start at b1. Tests spell these names out, so changing the
    // order of blob() calls breaks them.
    ++blobs;
    lines.push_back("Input in 0 1 data");
    std::string s0 = blob(), s1 = blob();
    lines.push_back("Split split 1 2 data " + s0 + " " + s1);
    std::string cur = s1;
    int inC = 3;
    std::vector<int> outs = spec.hidden;
    outs.push_back(3 * spec.upscale * spec.upscale);
    // For each layer, bin receives tag, weights, biases and then slopes, in the order of the param
    // lines.
    for (std::size_t i = 0; i < outs.size(); ++i) {
        int out = outs[i];
        std::string next = blob();
        lines.push_back("Convolution conv" + std::to_string(i) + " 1 1 " + cur + " " + next +
                        " 0=" + std::to_string(out) + " 1=3 4=1 5=1 6=" + std::to_string(out * inC * 9));
        std::size_t n = std::size_t(out * inC * 9);
        if (spec.half) {
            putU32(bin, 0x01306B47);
            for (std::size_t k = 0; k < n; ++k) {
                std::uint16_t h = toHalf(dist(rng));
                bin.push_back(char(h & 0xff));
                bin.push_back(char(h >> 8));
            }
            // Pads an odd count to four bytes: 5 outputs from 3 inputs make 135 weights, 270
            // bytes, plus 2.
            if (n % 2) bin.append(2, '\0');
        } else {
            putU32(bin, 0);
            for (std::size_t k = 0; k < n; ++k) putF32(bin, dist(rng));
        }
        // Biases and slopes are float32 without a tag in either storage.
        for (int k = 0; k < out; ++k) putF32(bin, dist(rng) * 0.1f);
        cur = next;
        if (i + 1 < outs.size()) {
            std::string act = blob();
            int slopes = spec.sharedSlope ? 1 : out;
            lines.push_back("PReLU prelu" + std::to_string(i) + " 1 1 " + cur + " " + act +
                            " 0=" + std::to_string(slopes));
            for (int k = 0; k < slopes; ++k) putF32(bin, 0.25f + 0.1f * float(k % 3));
            cur = act;
        }
        inC = out;
    }
    std::string shuffled = blob(), up = blob();
    lines.push_back("PixelShuffle shuffle 1 1 " + cur + " " + shuffled + " 0=" + std::to_string(spec.upscale));
    lines.push_back("Interp interp 1 1 " + s0 + " " + up + " 0=1 1=" + std::to_string(spec.upscale) +
                    ".000000e+00 2=" + std::to_string(spec.upscale) + ".000000e+00");
    lines.push_back("BinaryOp add 2 1 " + shuffled + " " + up + " output 0=0");
    // Counts "output", which is not named through blob(); the default model thus declares 9 blobs.
    ++blobs;
    TinyModel m;
    m.param = "7767517\n" + std::to_string(lines.size()) + " " + std::to_string(blobs) + "\n";
    for (auto& l : lines) m.param += l + "\n";
    m.bin = std::move(bin);
    return m;
}

} // namespace pelorin::engine::ai::testing
