/*
 * Reads an ncnn .param/.bin pair into a ModelGraph and accepts only one network shape: a chain of
 * 3×3 convolutions ending in a pixel shuffle, added to a nearest-neighbour enlargement of the
 * input. locate turns a folder or file into the pair of paths, load reads both files, and parse
 * does the rest. parse first splits the text into layers, then follows blobs from layer to layer
 * while checking every parameter, and last fills the weights in file order. What it does not
 * recognise is refused with EstimateError::badModel, so a returned graph has passed all the
 * checks.
 */
#include "engine/ai/ModelGraph.h"

#include "engine/ai/EstimateError.h"
#include "engine/ai/Float16.h"
#include "platform/Files.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace pelorin::engine::ai {

// Counts a multiplication and an addition for each of the nine kernel taps, for convolutions only;
// bias, PReLU and the residual are left out. One layer from 3 to 64 channels at 64 × 64 gives 2 ·
// 3 · 64 · 9 · 4096 = 14 155 776. The leading 2.0 keeps the whole product in double, out of reach
// of integer overflow.
double ModelGraph::flops(int h, int w) const {
    double total = 0;
    for (const auto& c : convs) {
        total += 2.0 * c.inChannels * c.outChannels * 9.0 * double(h) * double(w);
    }
    return total;
}

namespace ModelFile {
namespace {

constexpr int kMagic = 7767517;
// Also bounds the blobs: parseParam accepts up to twice as many, 8192.
constexpr int kMaxLayers = 4096;
constexpr int kMaxChannels = 4096;
constexpr std::size_t kMaxParamBytes = 1 << 20;
// The cast comes before the shift because 1 << 31 does not fit a 32-bit int.
constexpr std::size_t kMaxBinBytes = std::size_t(1) << 31;
constexpr std::uint32_t kTagFloat16 = 0x01306B47;

// Being noreturn, it lets callers dereference an optional right after the test that refuses an
// empty one, and lets a function end in a refusal without a return value.
[[noreturn]] void refuse(const std::string& what) { throw EstimateError::badModel(what); }

struct Layer {
    std::string type;
    std::string name;
    std::vector<std::string> bottoms;
    std::vector<std::string> tops;
    // Kept as text because the key alone does not tell the type: the layer's check decides between
    // integer and real.
    std::map<int, std::string> params; // raw value text by key
};

// The whole string must be a number: "64" gives 64, while "", "64x", "+64", "1.0" and values
// beyond long long give nothing.
std::optional<long long> toInt(const std::string& s) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> toDouble(const std::string& s) {
    // from_chars for double is locale-independent.
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "inf" and "nan", so finiteness needs its own test.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// Splits on any whitespace, so runs of spaces and the carriage return of a CRLF line vanish, and a
// blank line yields no tokens.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t) {
        out.push_back(t);
    }
    return out;
}

// Turns the text into layers without judging their types; parse does that. Blank lines are dropped
// first, so the header is the first two lines with content, and line numbers in messages count
// only such lines.
std::vector<Layer> parseParam(const std::string& text, int& blobCount) {
    if (text.size() > kMaxParamBytes) {
        refuse("model parameter file is too large");
    }
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto t = tokens(line);
        if (!t.empty()) {
            lines.push_back(std::move(t));
        }
    }
    // The size tests come first because they guard the indexing. Text that is no number gives an
    // empty optional, which differs from kMagic and is refused too.
    if (lines.size() < 2 || lines[0].size() != 1 || toInt(lines[0][0]) != kMagic) {
        refuse("model parameter file is not an ncnn graph");
    }
    if (lines[1].size() != 2) {
        refuse("model parameter file has no layer and blob counts");
    }
    auto layerCount = toInt(lines[1][0]);
    auto blobs = toInt(lines[1][1]);
    if (!layerCount || !blobs || *layerCount < 1 || *layerCount > kMaxLayers || *blobs < 1 || *blobs > 2 * kMaxLayers) {
        refuse("model parameter file has invalid layer or blob counts");
    }
    // At least two lines are known to exist here, so the subtraction cannot wrap below zero.
    if (lines.size() - 2 != std::size_t(*layerCount)) {
        refuse("model parameter file declares " + std::to_string(*layerCount) + " layers but holds " +
               std::to_string(lines.size() - 2));
    }
    blobCount = int(*blobs);
    std::vector<Layer> layers;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto& t = lines[i];
        if (t.size() < 4) {
            refuse("model layer line " + std::to_string(i + 1) + " is incomplete");
        }
        Layer layer;
        layer.type = t[0];
        layer.name = t[1];
        auto nb = toInt(t[2]);
        auto nt = toInt(t[3]);
        // Proves that the two loops below stay inside the line. "Convolution c 1 1 in out 0=64"
        // has one input and one output, so it needs at least 4 + 2 tokens, and parameters start at
        // index 6.
        if (!nb || !nt || *nb < 0 || *nt < 0 || *nb > 16 || *nt > 16 || t.size() < 4 + std::size_t(*nb + *nt)) {
            refuse("model layer " + layer.name + " has invalid blob counts");
        }
        std::size_t k = 4;
        for (long long b = 0; b < *nb; ++b) {
            layer.bottoms.push_back(t[k++]);
        }
        for (long long b = 0; b < *nt; ++b) {
            layer.tops.push_back(t[k++]);
        }
        for (; k < t.size(); ++k) {
            auto eq = t[k].find('=');
            if (eq == std::string::npos) {
                refuse("model layer " + layer.name + " has a malformed parameter");
            }
            // "0=64" is split at the first equals sign into key 0 and text "64". A missing key, as
            // in "=64", fails the conversion and is refused; an empty value is found only when the
            // parameter is read.
            auto key = toInt(t[k].substr(0, eq));
            if (!key || *key < 0 || *key >= 32) {
                // Negative keys are arrays, which no layer of this network uses.
                refuse("model layer " + layer.name + " has an unsupported parameter " + t[k].substr(0, eq));
            }
            if (!layer.params.emplace(int(*key), t[k].substr(eq + 1)).second) {
                refuse("model layer " + layer.name + " repeats parameter " + std::to_string(*key));
            }
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Integer parameter with a default; refuses keys outside `allowed` and non-integers.
struct Params {
    // A reference: the layer must outlive this object, which holds here because the layer list is
    // not changed after parsing.
    const Layer& layer;
    std::set<int> allowed;

    // Has to be called for each layer, since the getters below do not look at `allowed`. An
    // unknown key is refused because ignoring it could mean running a different network from the
    // one described.
    void checkKeys() const {
        for (const auto& [key, _] : layer.params) {
            if (!allowed.count(key)) {
                refuse("model layer " + layer.name + " has an unsupported parameter " + std::to_string(key));
            }
        }
    }
    // The fallback stands only for an absent key; a value that is present but malformed is
    // refused, not replaced.
    long long integer(int key, long long fallback) const {
        auto it = layer.params.find(key);
        if (it == layer.params.end()) {
            return fallback;
        }
        auto v = toInt(it->second);
        if (!v) {
            refuse("model layer " + layer.name + " parameter " + std::to_string(key) + " is not an integer");
        }
        return *v;
    }
    // Integer text is accepted as well, so a scale may be written "2" or "2.000000e+00".
    double real(int key, double fallback) const {
        auto it = layer.params.find(key);
        if (it == layer.params.end()) {
            return fallback;
        }
        auto v = toDouble(it->second);
        if (!v) {
            refuse("model layer " + layer.name + " parameter " + std::to_string(key) + " is not a number");
        }
        return *v;
    }
    void expect(bool ok, const std::string& what) const {
        if (!ok) {
            refuse("model layer " + layer.name + ": " + what);
        }
    }
};

// A cursor over the weight file. The file carries no layer names or lengths, so reads must come in
// the order of the layer lines and with the exact counts from the graph; one wrong count shifts
// everything after it.
class WeightReader {
public:
    explicit WeightReader(const std::string& bytes) : bytes_(bytes) {}

    // A tagged blob: a four-byte storage tag, then float16 (padded to four bytes) or float32.
    std::vector<float> tagged(std::size_t count, const std::string& layer) {
        // raw only checks and points; the caller moves the offset after reading.
        const unsigned char* t = raw(4, layer);
        std::uint32_t tag = std::uint32_t(t[0]) | (std::uint32_t(t[1]) << 8) | (std::uint32_t(t[2]) << 16) |
                            (std::uint32_t(t[3]) << 24);
        offset_ += 4;
        if (tag == kTagFloat16) {
            std::size_t bytes = count * 2;
            // Rounds up to a multiple of four: 3 halves take 6 bytes and (6 + 3) / 4 * 4 = 8, so
            // the next blob starts 8 bytes on.
            std::size_t padded = (bytes + 3) / 4 * 4;
            const unsigned char* p = raw(padded, layer);
            std::vector<float> out(count);
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = readHalfLE(p + 2 * i);
            }
            offset_ += padded;
            return finite(std::move(out), layer);
        }
        // The tag has already been passed, so the floats start at the current offset.
        if (tag == 0) {
            return plain(count, layer);
        }
        refuse("model weights of layer " + layer + " use an unsupported storage");
    }

    // Raw float32 values.
    std::vector<float> plain(std::size_t count, const std::string& layer) {
        // The length is checked before the vector is allocated, so a count larger than the file
        // can supply is refused without taking the memory.
        const unsigned char* p = raw(count * 4, layer);
        std::vector<float> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = readFloatLE(p + 4 * i);
        }
        offset_ += count * 4;
        return finite(std::move(out), layer);
    }

    // Catches a weight file longer than the graph, a sign that the two do not belong together; one
    // that is too short is already refused by raw.
    void finish() const {
        if (offset_ != bytes_.size()) {
            refuse("model weight file holds " + std::to_string(bytes_.size()) + " bytes, the graph needs " +
                   std::to_string(offset_));
        }
    }

private:
    // Pointer to `need` bytes at the current offset, after checking they are inside the file.
    const unsigned char* raw(std::size_t need, const std::string& layer) const {
        // Compares with the bytes left instead of adding need to the offset, a sum that could
        // wrap. The first test keeps the subtraction itself from wrapping.
        if (offset_ > bytes_.size() || need > bytes_.size() - offset_) {
            refuse("model weight file ends inside layer " + layer);
        }
        return reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_;
    }
    static std::vector<float> finite(std::vector<float> v, const std::string& layer) {
        for (float f : v) {
            if (!std::isfinite(f)) {
                refuse("model weights of layer " + layer + " are not finite");
            }
        }
        return v;
    }

    // Not a copy: the string given to the constructor must stay alive and unchanged while the
    // reader is in use.
    const std::string& bytes_;
    std::size_t offset_ = 0;
};

} // namespace

// Works in three steps that build on each other: record who makes and reads each blob, walk the
// graph and fix the size of each weight array, then read the weights. The walk must finish first
// because the file gives no sizes of its own.
std::shared_ptr<const ModelGraph> parse(const std::string& paramText, const std::string& binBytes) {
    if (binBytes.size() > kMaxBinBytes) {
        refuse("model weight file is too large");
    }
    int blobCount = 0;
    std::vector<Layer> layers = parseParam(paramText, blobCount);

    // Blob bookkeeping: every blob made once, used at most once; ncnn splits shared blobs.
    std::map<std::string, int> producer, consumer;
    // Inputs are looked up before the layer's own outputs are entered, so a layer can read only
    // blobs from earlier lines. Every step along the graph therefore goes to a higher index, and
    // the walk below cannot loop.
    for (int i = 0; i < int(layers.size()); ++i) {
        for (const auto& b : layers[i].bottoms) {
            if (!producer.count(b)) {
                refuse("model layer " + layers[i].name + " reads blob " + b + " before it is made");
            }
            if (!consumer.emplace(b, i).second) {
                refuse("model blob " + b + " is read twice");
            }
        }
        for (const auto& t : layers[i].tops) {
            if (!producer.emplace(t, i).second) {
                refuse("model blob " + t + " is made twice");
            }
        }
    }
    if (int(producer.size()) != blobCount) {
        refuse("model parameter file declares " + std::to_string(blobCount) + " blobs but uses " +
               std::to_string(producer.size()));
    }
    // Index of the one layer that reads the blob, or -1 when none does. A single index is enough
    // because a second reader was refused above.
    auto next = [&](const std::string& blob) -> int {
        auto it = consumer.find(blob);
        return it == consumer.end() ? -1 : it->second;
    };
    // Called before a layer's tops are indexed, since parseParam allows a layer to have none.
    auto expectShape = [&](const Layer& l, std::size_t nb, std::size_t nt) {
        if (l.bottoms.size() != nb || l.tops.size() != nt) {
            refuse("model layer " + l.name + " (" + l.type + ") has the wrong number of blobs");
        }
    };

    // Input → Split → { conv chain → PixelShuffle, Interp } → BinaryOp add.
    const Layer& input = layers[0];
    if (input.type != "Input") {
        refuse("model graph does not start with an input");
    }
    expectShape(input, 0, 1);
    Params ip{input, {0, 1, 2}};
    ip.checkKeys();
    ip.expect(ip.integer(2, 3) == 3, "the input must have three channels");

    // Collects the layers reached by the walk; comparing its size with the layer count at the end
    // exposes any layer off the path.
    std::set<int> visited{0};
    int split = next(input.tops[0]);
    if (split < 0 || layers[split].type != "Split") {
        refuse("model graph does not split its input into the detail and residual branches");
    }
    expectShape(layers[split], 1, 2);
    Params{layers[split], {}}.checkKeys();
    visited.insert(split);

    int a = next(layers[split].tops[0]);
    int b = next(layers[split].tops[1]);
    if (a < 0 || b < 0) {
        refuse("model graph leaves a branch of its input unused");
    }
    // Split may list its two outputs in either order, so the branch that starts with a convolution
    // is taken as the detail and the other as the residual. The test below then confirms both
    // types.
    int chainStart = layers[a].type == "Convolution" ? a : b;
    int interp = chainStart == a ? b : a;
    if (layers[chainStart].type != "Convolution" || layers[interp].type != "Interp") {
        refuse("model graph is not a convolution chain with a nearest-neighbour residual");
    }

    auto graph = std::make_shared<ModelGraph>();
    int channels = 3;
    int at = chainStart;
    std::vector<int> order; // layer indices holding weights, in file order check below
    // Follows the chain one convolution, with its optional PReLU, at a time. Each step refuses a
    // dead end, so `at` is a valid index whenever the condition is tested.
    while (layers[at].type == "Convolution") {
        const Layer& l = layers[at];
        expectShape(l, 1, 1);
        Params p{l, {0, 1, 11, 2, 12, 3, 13, 4, 14, 15, 16, 18, 5, 6, 8, 9, 19}};
        p.checkKeys();
        long long out = p.integer(0, 0);
        // Omitted values follow one another: height takes the width, top and right take the left
        // padding, bottom takes the top. "1=3 4=1" alone therefore means a 3×3 kernel with padding
        // 1 on all four sides.
        long long kw = p.integer(1, 0), kh = p.integer(11, kw);
        long long pl = p.integer(4, 0), pt = p.integer(14, pl), pr = p.integer(15, pl), pb = p.integer(16, pt);
        p.expect(out >= 1 && out <= kMaxChannels, "invalid number of outputs");
        p.expect(kw == 3 && kh == 3, "only 3×3 kernels are supported");
        p.expect(p.integer(2, 1) == 1 && p.integer(12, p.integer(2, 1)) == 1, "dilation must be 1");
        p.expect(p.integer(3, 1) == 1 && p.integer(13, p.integer(3, 1)) == 1, "stride must be 1");
        p.expect(pl == 1 && pt == 1 && pr == 1 && pb == 1, "padding must be 1 on every side");
        p.expect(p.real(18, 0.0) == 0.0, "padding value must be 0");
        p.expect(p.integer(5, 0) == 1, "a bias is required");
        p.expect(p.integer(8, 0) == 0 && p.integer(9, 0) == 0 && p.integer(19, 0) == 0,
                 "quantised, fused-activation or dynamic weights are not supported");
        // Ties this layer to the output of the one before: 64 outputs from 3 channels need 64 · 3
        // · 9 = 1728 weights. An absent count becomes -1 and never matches.
        p.expect(p.integer(6, -1) == out * channels * 9, "weight count " + std::to_string(p.integer(6, -1)) +
                                                             " does not match " + std::to_string(out) + " × " +
                                                             std::to_string(channels) + " × 3 × 3");
        ConvLayer conv;
        conv.name = l.name;
        conv.inChannels = channels;
        conv.outChannels = int(out);
        visited.insert(at);
        at = next(l.tops[0]);
        if (at < 0) {
            refuse("model layer " + l.name + " leads nowhere");
        }
        if (layers[at].type == "PReLU") {
            const Layer& pr2 = layers[at];
            expectShape(pr2, 1, 1);
            Params pp{pr2, {0}};
            pp.checkKeys();
            // One slope is shared by all channels, otherwise there is one for each. Zero is
            // refused, so an empty preluSlopes reliably means that no PReLU follows; the weight
            // loop depends on this.
            long long slopes = pp.integer(0, 0);
            pp.expect(slopes == 1 || slopes == out, "slope count must be 1 or the channel count");
            conv.preluSlopes.resize(std::size_t(slopes)); // filled from the weight file below
            visited.insert(at);
            at = next(pr2.tops[0]);
            if (at < 0) {
                refuse("model layer " + pr2.name + " leads nowhere");
            }
        }
        // The outputs of this convolution are the inputs the next one is checked against.
        channels = int(out);
        graph->convs.push_back(std::move(conv));
    }
    const Layer& shuffle = layers[at];
    if (shuffle.type != "PixelShuffle") {
        refuse("model convolution chain does not end in a pixel shuffle");
    }
    expectShape(shuffle, 1, 1);
    Params sp{shuffle, {0, 1}};
    sp.checkKeys();
    long long r = sp.integer(0, 1);
    sp.expect(r >= 1 && r <= 8, "invalid upscale factor");
    sp.expect(sp.integer(1, 0) == 0, "only the depth-to-space order of mode 0 is supported");
    // The shuffle trades r² channels for r × r pixels and must leave three colours: a factor of 4
    // needs 3 · 16 = 48 channels.
    sp.expect(channels == 3 * r * r, "the last convolution must make 3 × r² channels");
    visited.insert(at);

    const Layer& il = layers[interp];
    expectShape(il, 1, 1);
    Params ipp{il, {0, 1, 2, 3, 4, 5, 6}};
    ipp.checkKeys();
    ipp.expect(ipp.integer(0, 0) == 1, "the residual must be a nearest-neighbour resize");
    // Both branches must reach the same size or they could not be added. The exact comparison
    // works because r is a small whole number, which a double holds exactly.
    ipp.expect(ipp.real(1, 1.0) == double(r) && ipp.real(2, 1.0) == double(r),
               "the residual scale must equal the pixel-shuffle factor");
    ipp.expect(ipp.integer(3, 0) == 0 && ipp.integer(4, 0) == 0 && ipp.integer(5, 0) == 0 && ipp.integer(6, 0) == 0,
               "fixed output sizes and corner alignment are not supported");
    visited.insert(interp);

    int add = next(shuffle.tops[0]);
    // Both branches must end in the same layer. Which of its two inputs each one feeds does not
    // matter for a sum.
    if (add < 0 || add != next(il.tops[0]) || layers[add].type != "BinaryOp") {
        refuse("model graph does not add the residual to the detail");
    }
    const Layer& al = layers[add];
    expectShape(al, 2, 1);
    Params ap{al, {0, 1, 2}};
    ap.checkKeys();
    ap.expect(ap.integer(0, 0) == 0 && ap.integer(1, 0) == 0, "only the addition of two blobs is supported");
    if (next(al.tops[0]) >= 0) {
        refuse("model graph continues after the residual addition");
    }
    visited.insert(add);
    // The set holds distinct indices, so equal sizes mean that every layer was reached. A second
    // Input that leads nowhere, for example, is caught here.
    if (visited.size() != layers.size()) {
        refuse("model graph has layers outside the supported network");
    }
    graph->upscale = int(r);

    // Weights are stored in the order of the layer lines.
    WeightReader reader(binBytes);
    // Steps through convs in parallel with the layer lines. The two orders agree because a layer
    // reads only blobs of earlier lines, so the chain was walked in file order.
    std::size_t convIndex = 0;
    for (const auto& l : layers) {
        if (l.type == "Convolution") {
            ConvLayer& c = graph->convs.at(convIndex);
            // Only the kernel weights carry a storage tag; bias and slopes are bare float32. With
            // 64 channels in and out, half-precision weights take 4 + 73 728 bytes and the bias
            // 256.
            c.weights = reader.tagged(std::size_t(c.outChannels) * std::size_t(c.inChannels) * 9, l.name);
            c.bias = reader.plain(std::size_t(c.outChannels), l.name);
        } else if (l.type == "PReLU") {
            ConvLayer& c = graph->convs.at(convIndex);
            // The count was stored as the vector's size during the walk; the zeros it held are now
            // replaced.
            c.preluSlopes = reader.plain(c.preluSlopes.size(), l.name);
        } else {
            continue;
        }
        // A PReLU belongs to the convolution before it; move on after it (or after a bare conv
        // whose next weighted layer is another convolution).
        bool convDone = l.type == "PReLU" || graph->convs[convIndex].preluSlopes.empty();
        if (convDone) {
            ++convIndex;
        }
    }
    reader.finish();
    return graph;
}

// Sizes are tested on disk first, so an oversized file is refused before it is read into memory.
// Failures of the file system, such as a missing file, are turned into the same badModel error as
// a malformed model.
std::shared_ptr<const ModelGraph> load(const std::filesystem::path& param, const std::filesystem::path& bin) {
    std::string text, bytes;
    try {
        if (std::filesystem::file_size(param) > kMaxParamBytes) {
            refuse("model parameter file is too large");
        }
        if (std::filesystem::file_size(bin) > kMaxBinBytes) {
            refuse("model weight file is too large");
        }
        text = platform::files::readFile(param);
        bytes = platform::files::readFile(bin);
    } catch (const std::filesystem::filesystem_error& e) {
        refuse(std::string("cannot read the model: ") + e.code().message() + " (" + e.path1().string() + ")");
    } catch (const platform::files::FileError& e) {
        refuse(std::string("cannot read the model: ") + e.what());
    }
    return parse(text, bytes);
}

// Accepts a folder or either file of the pair: "m.bin" gives "m.param" and "m.bin". The partner's
// existence is not tested here; load reports it when asking for its size.
Pair locate(const std::filesystem::path& location) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(location, ec)) {
        std::vector<fs::path> params;
        // A folder that cannot be opened yields no entries through the error-code overload, and so
        // ends in the refusal below.
        for (const auto& entry : fs::directory_iterator(location, ec)) {
            if (entry.path().extension() == ".param") {
                params.push_back(entry.path());
            }
        }
        // With several models the choice would depend on the unspecified order of directory
        // entries, so more than one is refused as well as none.
        if (params.size() != 1) {
            refuse("the model folder must hold exactly one .param file: " + location.string());
        }
        auto bin = params[0];
        bin.replace_extension(".bin");
        return {params[0], bin};
    }
    if (!fs::exists(location, ec)) {
        refuse("no model at " + location.string());
    }
    auto param = location, bin = location;
    param.replace_extension(".param");
    bin.replace_extension(".bin");
    if (location.extension() != ".param" && location.extension() != ".bin") {
        refuse("the model must be an ncnn .param/.bin pair: " + location.string());
    }
    return {param, bin};
}

} // namespace ModelFile
} // namespace pelorin::engine::ai
