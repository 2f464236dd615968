// Working-space conversions. sRGB uses exact tables (decode) and a fine piecewise-linear table in
// float-bit space (encode, error far below one 16-bit step); other profiles go through lcms2
// float transforms, which keep out-of-range values (extended range) until the output clips.
#include "engine/WorkingSpace.h"

#include "engine/CHandles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/Parallel.h"
#include "platform/Dispatch.h"

namespace pelorin::engine::WorkingSpace {

namespace {

using cms::Profile;
using cms::Transform;

// One intent for every profile conversion, so the working copy, the models' inputs, composites
// and fills agree. Matrix-shaper profiles give the same result under every intent; table-based
// ones (CMYK, most printer profiles) take their photographic rendering.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;

// The handles are borrowed: callers may close both profiles once the transform exists. NOCACHE
// turns off the one-pixel cache inside the transform, which lets pool threads run a single
// transform at the same time. The result is null when lcms2 refuses the pair, so callers test it.
Transform transform(cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to, cmsUInt32Number outFormat) {
    return Transform(cmsCreateTransform(from, inFormat, to, outFormat, kIntent, cmsFLAGS_NOCACHE));
}

// A space without a profile opens as sRGB whatever its model, so callers with grey or CMYK must
// deal with the untagged case themselves. The result is null when the bytes cannot be parsed.
Profile openProfile(const ColourSpace& space) {
    if (!space.hasProfile()) {
        return Profile(cmsCreate_sRGBProfile());
    }
    return Profile(cmsOpenProfileFromMem(space.icc->data(), cmsUInt32Number(space.icc->size())));
}

Profile openProfile(const std::vector<std::uint8_t>& icc) {
    if (icc.empty()) {
        return Profile(cmsCreate_sRGBProfile());
    }
    return Profile(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
}

// sRGB primaries and the D65 white with a gamma of 1.0, so a transform to or from this profile
// changes primaries and curve but adds no encoding of its own. All three channels share one curve,
// which can be freed on return because lcms2 copies it into the profile.
Profile linearSRGBProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cms::ToneCurve linear(cmsBuildGamma(nullptr, 1.0));
    cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

// One entry for each 8-bit code, so decoding needs no interpolation. The static array has a
// trivial destructor and stays readable during exit without being allocated on the heap.
const std::array<float, 256>& decode8() {
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = float(srgbToLinear(i / 255.0));
        }
        return t;
    }();
    return table;
}

// Never destroyed (nor the encode table below): a preview render may still be converting rows
// while the process exits.
const std::vector<float>& decode16() {
    static const auto& table = *new std::vector<float>([] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) {
            t[i] = float(srgbToLinear(i / 65535.0));
        }
        return t;
    }());
    return table;
}

// Encode table over float bits: 24 octaves below 1.0, 512 segments per octave.
constexpr int kSegmentBits = 9;
constexpr int kOctaves = 24;
constexpr std::uint32_t kLowBits = (127u - kOctaves) << 23; // bits of 2^-24
// Samples linearToSrgb at equal steps of the float's bit pattern, which within an octave are equal
// steps of the value. There are 24 × 512 = 12288 segments, and entry 12288 is the one for exactly
// 1.0. One more entry follows because the interpolation also reads the entry after its index, even
// at 1.0.
struct EncodeTable {
    std::vector<float> values;
    EncodeTable() {
        int n = kOctaves << kSegmentBits;
        values.resize(std::size_t(n) + 2);
        for (int i = 0; i <= n + 1; ++i) {
            std::uint32_t bits = kLowBits + (std::uint32_t(i) << (23 - kSegmentBits));
            float x;
            std::memcpy(&x, &bits, 4);
            values[std::size_t(i)] = float(linearToSrgb(double(x)));
        }
    }
};
const EncodeTable& encodeTable() {
    static const auto& t = *new EncodeTable;
    return t;
}

// Written so that a NaN fails the first comparison and becomes 0; std::clamp would let it through
// to the integer casts.
inline float clip01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Eight 32-bit lanes as a compiler vector type. Callers' buffers need not be 32-byte aligned, so
// values enter and leave through memcpy rather than through a cast pointer.
typedef float q8f __attribute__((vector_size(32)));
typedef std::int32_t q8i __attribute__((vector_size(32)));
typedef std::uint32_t q8u __attribute__((vector_size(32)));

// sRGB encoding of a run of floats through the table, clipped to 0…1; branch-free, eight values
// at a time with the table read lane by lane, and the same expression for the tail.
[[gnu::always_inline]] inline float toFloat(std::uint32_t u) { return float(u); }
[[gnu::always_inline]] inline q8f toFloat(q8u u) { return __builtin_convertvector(u, q8f); }

// The table entries at idx (lane by lane for eight). Inlined: vectors never cross a call between
// the clones of different targets.
[[gnu::always_inline]] inline float lookup(const float* t, std::uint32_t idx) { return t[idx]; }
[[gnu::always_inline]] inline q8f lookup(const float* t, q8u idx) {
    return q8f{t[idx[0]], t[idx[1]], t[idx[2]], t[idx[3]], t[idx[4]], t[idx[5]], t[idx[6]], t[idx[7]]};
}

// The same source serves one float and eight lanes, which is why each choice is a ternary and not
// a branch: both sides are computed and one is picked per lane. `lut` must be the table of
// encodeTable(), as the indices are derived from its layout.
template <class F, class U> [[gnu::always_inline]] inline F encodeLanes(F x, const float* lut) {
    x = x > 0.0f ? x : 0.0f;
    x = x < 1.0f ? x : 1.0f;
    U bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The lookup below runs even for values under the table's start. Without this choice the
    // unsigned subtraction would wrap and index far outside the table; with it such lanes read
    // entry 0 and the last line discards the result.
    const U rel = bits >= kLowBits ? bits - kLowBits : 0u;
    // The upper bits of the offset pick the segment and the lower 14 give the position in it. For
    // 0.75 the offset is 23 octaves and a half, so the index is 23 × 512 + 256 = 12032 with a
    // fraction of 0.
    const U idx = rel >> (23 - kSegmentBits);
    const F frac = toFloat(rel & ((1u << (23 - kSegmentBits)) - 1)) * (1.0f / float(1u << (23 - kSegmentBits)));
    const F a = lookup(lut, idx), b = lookup(lut + 1, idx);
    const F table = a + (b - a) * frac;
    // Below 2^-24 the sRGB curve is still in its straight part (up to 0.0031308), so the plain
    // factor is the curve itself and zero stays zero.
    return bits < kLowBits ? x * 12.92f : table;
}
// Encodes in place. The loader picks the AVX2 or the plain build for the processor, and the scalar
// tail handles the last n mod 8 values: a run of 21 samples takes two vector steps and five single
// ones.
__attribute__((target_clones("avx2", "default"))) void encodeRun(float* v, std::size_t n, const float* lut) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        q8f x;
        std::memcpy(&x, v + i, sizeof x);
        x = encodeLanes<q8f, q8u>(x, lut);
        std::memcpy(v + i, &x, sizeof x);
    }
    for (; i < n; ++i) {
        v[i] = encodeLanes<float, std::uint32_t>(v[i], lut);
    }
}

// Quantises 0…1 floats to 8 or 16 bits, keeping `channels` of every 4 floats.
__attribute__((target_clones("avx2", "default"))) void pack16(const float* v, int count, int channels,
                                                              std::uint16_t* out) {
    for (int x = 0; x < count; ++x) {
        for (int c = 0; c < channels; ++c) {
            // Adding 0.5 before the truncating cast rounds to the nearest code. The input must
            // already lie in 0…1: 1.0 gives 65535.5 and so 65535, while a negative or larger value
            // would not fit the type.
            out[x * channels + c] = std::uint16_t(v[4 * x + c] * 65535.0f + 0.5f);
        }
    }
}
__attribute__((target_clones("avx2", "default"))) void pack8(const float* v, int count, int channels,
                                                             std::uint8_t* out) {
    for (int x = 0; x < count; ++x) {
        for (int c = 0; c < channels; ++c) {
            out[x * channels + c] = std::uint8_t(v[4 * x + c] * 255.0f + 0.5f);
        }
    }
}

// The same quantisation over n contiguous samples, eight at a time (truncation as the casts do).
typedef std::uint16_t q8u16 __attribute__((vector_size(16)));
typedef std::uint8_t q8u8 __attribute__((vector_size(8)));
// Goes from float to 32-bit integers first, which truncates as the scalar cast does, and then
// narrows. Values in 0…1 give at most 65535, so narrowing drops no set bits. The caller has to
// clip beforehand; encodeRun does.
__attribute__((target_clones("avx2", "default"))) void quantise16(const float* v, std::size_t n, std::uint16_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        q8f f;
        std::memcpy(&f, v + i, sizeof f);
        const q8u16 q = __builtin_convertvector(__builtin_convertvector(f * 65535.0f + 0.5f, q8i), q8u16);
        std::memcpy(out + i, &q, sizeof q);
    }
    for (; i < n; ++i) {
        out[i] = std::uint16_t(v[i] * 65535.0f + 0.5f);
    }
}
__attribute__((target_clones("avx2", "default"))) void quantise8(const float* v, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        q8f f;
        std::memcpy(&f, v + i, sizeof f);
        const q8u8 q = __builtin_convertvector(__builtin_convertvector(f * 255.0f + 0.5f, q8i), q8u8);
        std::memcpy(out + i, &q, sizeof q);
    }
    for (; i < n; ++i) {
        out[i] = std::uint8_t(v[i] * 255.0f + 0.5f);
    }
}

// `i` counts samples and not bytes, so at 16 bits sample 40 lands at byte 80. `out` must then be
// aligned for 16-bit access, and `v` must already be clipped to 0…1.
inline void writeSample(std::uint8_t* out, int i, float v, int bits) {
    if (bits == 16) {
        reinterpret_cast<std::uint16_t*>(out)[i] = std::uint16_t(v * 65535.0f + 0.5f);
    } else {
        out[i] = std::uint8_t(v * 255.0f + 0.5f);
    }
}

// Samples of one row as floats in 0…1.
void unpackRow(const PixelImage& img, int y, float* out) {
    // Alpha is unpacked along with the colour, so `out` needs room for width × channels floats.
    std::size_t n = std::size_t(img.width()) * std::size_t(img.channels());
    if (img.bitsPerComponent() == 16) {
        const std::uint16_t* s = img.row16(y);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = float(s[i]) * (1.0f / 65535.0f);
        }
    } else {
        const std::uint8_t* s = img.row(y);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = float(s[i]) * (1.0f / 255.0f);
        }
    }
}

// Judges by the profile's description and its matrix-shaper structure, without comparing curves or
// primaries. A profile described as "sRGB IEC61966-2.1" qualifies; one with any other beginning
// goes through lcms2 instead of the tables.
bool describesSRGB(cmsHPROFILE p) {
    char text[256] = {0};
    if (cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text) == 0) {
        return false;
    }
    return std::strncmp(text, "sRGB", 4) == 0 && cmsIsMatrixShaper(p);
}

int colourChannels(const PixelImage& img) { return img.channels() - (img.hasAlpha() ? 1 : 0); }

// Colour samples divided by their alpha (clipped to 1); zero where alpha is zero.
void unpremultiplyRow(float* samples, int width, int channels, int colour) {
    // Alpha must sit directly after the colour samples, at index `colour`, and is left unchanged
    // because toLinear reads it again later. The limit of 1 catches samples stored above their
    // alpha, such as 101 over 100.
    for (int x = 0; x < width; ++x) {
        float* s = samples + std::size_t(x) * channels;
        const float a = s[colour];
        for (int c = 0; c < colour; ++c) {
            s[c] = a > 0.0f ? std::min(s[c] / a, 1.0f) : 0.0f;
        }
    }
}

// Source pixel (sx, sy) for output pixel (x, y) of an image W × H turned by `code`.
inline void orientedSource(std::uint32_t code, int x, int y, int W, int H, int& sx, int& sy) {
    // Maps backwards, from output to source, so each output pixel is filled exactly once. For
    // codes 5 to 8, x runs over H and y over W. With a 4 × 3 image and code 6, output (0, 0) reads
    // source (0, 2), the bottom left corner, which is a quarter turn clockwise; code 8 reads (3,
    // 0) there and turns the other way.
    switch (code) {
    case 2:
        sx = W - 1 - x;
        sy = y;
        break;
    case 3:
        sx = W - 1 - x;
        sy = H - 1 - y;
        break;
    case 4:
        sx = x;
        sy = H - 1 - y;
        break;
    case 5:
        sx = y;
        sy = x;
        break;
    case 6:
        sx = y;
        sy = H - 1 - x;
        break;
    case 7:
        sx = W - 1 - y;
        sy = H - 1 - x;
        break;
    case 8:
        sx = W - 1 - y;
        sy = x;
        break;
    default:
        sx = x;
        sy = y;
        break;
    }
}

// Copies pixels of `bpp` bytes from src rows into the turned dst rows.
void orientCopy(std::uint32_t code, const std::uint8_t* src, std::size_t srcStride, int W, int H, std::uint8_t* dst,
                std::size_t dstStride, int outW, int outH, std::size_t bpp, platform::ThreadPool* pool) {
    // Split by output rows, so no two chunks write the same row and no lock is needed. The source
    // must not overlap the destination, because pixels are read from all over it while rows are
    // being written.
    parallelChunks(pool, outH, 64, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* d = dst + std::size_t(y) * dstStride;
            for (int x = 0; x < outW; ++x) {
                int sx, sy;
                orientedSource(code, x, y, W, H, sx, sy);
                std::memcpy(d + std::size_t(x) * bpp, src + std::size_t(sy) * srcStride + std::size_t(sx) * bpp, bpp);
            }
        }
    });
}

bool turns(std::uint32_t orientation) { return orientation >= 2 && orientation <= 8; }

} // namespace

// The curve is mirrored for negative values and continues above 1, so out-of-range colours survive
// a round trip with linearToSrgb. An encoded 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
double srgbToLinear(double v) {
    double a = std::fabs(v);
    double r = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return v < 0 ? -r : r;
}

double linearToSrgb(double v) {
    double a = std::fabs(v);
    double r = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
    return v < 0 ? -r : r;
}

// Checks that the embedded profile parses and that its own colour model agrees with the one
// recorded in `space`. Having no profile counts as usable, since the conversions have fallbacks
// for that.
bool profileUsable(const ColourSpace& space) {
    if (!space.hasProfile()) {
        return true;
    }
    Profile p(cmsOpenProfileFromMem(space.icc->data(), cmsUInt32Number(space.icc->size())));
    if (!p) {
        return false;
    }
    switch (cmsGetColorSpace(p.get())) {
    case cmsSigRgbData: return space.model == ColourSpace::Model::rgb;
    case cmsSigGrayData: return space.model == ColourSpace::Model::grey;
    case cmsSigCmykData: return space.model == ColourSpace::Model::cmyk;
    default: return false;
    }
}

// Ordered from cheap to costly: the profile is parsed only when neither the model nor the standard
// tag settles the answer. An unreadable profile gives false, which sends toLinear on to
// toLinearTransform, where the failure is reported as an exception.
bool isSRGB(const ColourSpace& space) {
    if (space.model != ColourSpace::Model::rgb) {
        return false;
    }
    if (space.standard == ColourSpace::Standard::sRGB || !space.hasProfile()) {
        return true;
    }
    Profile p = openProfile(space);
    return p && describesSRGB(p.get());
}

// Hands out an lcms2 transform as an untyped shared handle whose deleter closes it, so callers
// need no lcms2 types to own it. Null means that a profile could not be read, is not RGB, or that
// lcms2 refused the pair.
std::shared_ptr<void> displayTransform8(const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to,
                                        bool alpha) {
    Profile in = openProfile(from);
    Profile out = openProfile(to);
    if (!in || !out || cmsGetColorSpace(in.get()) != cmsSigRgbData || cmsGetColorSpace(out.get()) != cmsSigRgbData) {
        return nullptr;
    }
    // lcms2 skips extra channels unless told to copy them. With `alpha` the fourth byte is carried
    // over; without it the fourth byte of each BGRA pixel is left as the caller set it. Colour is
    // converted as it stands, with no division by alpha.
    Transform t(cmsCreateTransform(in.get(), alpha ? TYPE_RGBA_8 : TYPE_RGB_8, out.get(), TYPE_BGRA_8, kIntent,
                                   cmsFLAGS_NOCACHE | (alpha ? cmsFLAGS_COPY_ALPHA : 0)));
    if (!t) {
        return nullptr;
    }
    return std::shared_ptr<void>(t.release(), CDeleter<cmsDeleteTransform>());
}

namespace {

// The lcms2 transform from an image's embedded (or default) profile into linear sRGB, with the
// factor its float input needs. Throws std::runtime_error when the profile cannot be used.
Transform toLinearTransform(const ColourSpace& cs, int colourChannels, float& inScale) {
    Profile in = openProfile(cs);
    if (!in) {
        throw std::runtime_error("the embedded colour profile cannot be read");
    }
    cmsUInt32Number inFormat = 0;
    inScale = 1.0f;
    // The profile's model must match the number of colour samples before a transform is made,
    // because lcms2 trusts the pixel format: an RGB format on one-channel rows would read three
    // floats per pixel and run past the buffer.
    switch (cmsGetColorSpace(in.get())) {
    case cmsSigRgbData:
        if (colourChannels != 3) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_RGB_FLT;
        break;
    case cmsSigGrayData:
        if (colourChannels != 1) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_GRAY_FLT;
        break;
    case cmsSigCmykData:
        if (colourChannels != 4) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_CMYK_FLT;
        inScale = 100.0f; // lcms2 float CMYK is ink percentage
        break;
    default: throw std::runtime_error("the colour profile's model is not supported");
    }
    Profile linear = linearSRGBProfile();
    Transform xf = transform(in.get(), inFormat, linear.get(), TYPE_RGB_FLT);
    if (!xf) {
        throw std::runtime_error("the colour profile cannot be used");
    }
    return xf;
}

} // namespace

// Index the result with a raw sample of the same depth: it has 65536 entries for 16 bits and 256
// for any other value. The pointer stays valid for the life of the process.
const float* srgbDecodeTable(int bitsPerComponent) {
    return bitsPerComponent == 16 ? decode16().data() : decode8().data();
}

// Each row is unpacked to floats, freed of premultiplication, made linear by one of four routes,
// and multiplied by alpha again. The division has to come first because the curves apply to the
// straight colour; multiplying encoded values by alpha is not the same as multiplying light.
RgbaF toLinear(const PixelImage& image, platform::ThreadPool* pool) {
    const int w = image.width();
    const int h = image.height();
    const int cc = colourChannels(image);
    const int ch = image.channels();
    const bool alpha = image.hasAlpha();
    const bool premultiplied = alpha && image.premultiplied();
    const bool sixteen = image.bitsPerComponent() == 16;
    RgbaF out = RgbaF::create(w, h);
    const ColourSpace& cs = image.colourSpace();

    const bool tableRGB = cs.model == ColourSpace::Model::rgb && cc == 3 && isSRGB(cs);
    const bool plainGrey = cs.model == ColourSpace::Model::grey && cc == 1 && !cs.hasProfile();
    const bool plainCMYK = cs.model == ColourSpace::Model::cmyk && cc == 4 && !cs.hasProfile();
    float inScale = 1.0f;
    Transform xf;
    // Built before the rows are split up, so an unusable profile throws here on the calling thread
    // and the chunks share one finished transform.
    if (!tableRGB && !plainGrey && !plainCMYK) {
        xf = toLinearTransform(cs, cc, inScale);
    }
    const float* table = srgbDecodeTable(image.bitsPerComponent());
    const float maxValue = sixteen ? 65535.0f : 255.0f;

    parallelChunks(pool, h, 32, [&](int y0, int y1) {
        // Scratch rows belong to the chunk, so threads never share them. The two colour buffers
        // stay empty unless a transform is in use.
        std::vector<float> samples(std::size_t(w) * ch);
        std::vector<float> colour(xf ? std::size_t(w) * cc : 0);
        std::vector<float> rgb(xf ? std::size_t(w) * 3 : 0);
        for (int y = y0; y < y1; ++y) {
            float* dst = out.row(y);
            unpackRow(image, y, samples.data());
            if (premultiplied) {
                unpremultiplyRow(samples.data(), w, ch, cc);
            }
            if (tableRGB) {
                // Exact table lookups for the common sRGB case.
                for (int x = 0; x < w; ++x) {
                    float* p = dst + 4 * std::size_t(x);
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t i = std::size_t(x) * ch + std::size_t(c);
                        // Without premultiplication the file's own integer is the index. After a
                        // division the sample must be rounded back to a code: 40 under alpha 200
                        // is 0.2, and 0.2 × 255 should be 51, which truncation could turn into 50
                        // through float error. The limit of 1 in unpremultiplyRow keeps the index
                        // inside the table.
                        const std::size_t sample = premultiplied ? std::size_t(std::lround(samples[i] * maxValue))
                                                   : sixteen     ? image.row16(y)[i]
                                                                 : image.row(y)[i];
                        p[c] = table[sample];
                    }
                }
            } else if (plainGrey) {
                // Untagged grey is gamma 2.2.
                for (int x = 0; x < w; ++x) {
                    float v = std::pow(samples[std::size_t(x) * ch], 2.2f);
                    float* p = dst + 4 * std::size_t(x);
                    p[0] = p[1] = p[2] = v;
                }
            } else if (plainCMYK) {
                // Untagged CMYK: the naive complement, read as sRGB.
                for (int x = 0; x < w; ++x) {
                    const float* s = samples.data() + std::size_t(x) * ch;
                    // Black scales what the other inks leave: cyan 0.5 with black 0.5 gives 0.5 ×
                    // 0.5 = 0.25 encoded, about 0.051 linear.
                    float k = 1.0f - s[3];
                    float* p = dst + 4 * std::size_t(x);
                    p[0] = float(srgbToLinear((1.0f - s[0]) * k));
                    p[1] = float(srgbToLinear((1.0f - s[1]) * k));
                    p[2] = float(srgbToLinear((1.0f - s[2]) * k));
                }
            } else {
                // The transform's pixel format has no extra channel, so the colour samples are
                // packed without alpha first.
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < cc; ++c) {
                        colour[std::size_t(x) * cc + c] = samples[std::size_t(x) * ch + c] * inScale;
                    }
                }
                cmsDoTransform(xf.get(), colour.data(), rgb.data(), cmsUInt32Number(w));
                for (int x = 0; x < w; ++x) {
                    dst[4 * std::size_t(x)] = rgb[3 * std::size_t(x)];
                    dst[4 * std::size_t(x) + 1] = rgb[3 * std::size_t(x) + 1];
                    dst[4 * std::size_t(x) + 2] = rgb[3 * std::size_t(x) + 2];
                }
            }
            // Alpha and premultiplication are the same on every path.
            for (int x = 0; x < w; ++x) {
                // Alpha is a coverage and not a light value, so it is taken as stored and never
                // goes through a curve.
                float a = alpha ? samples[std::size_t(x) * ch + cc] : 1.0f;
                float* p = dst + 4 * std::size_t(x);
                p[0] *= a;
                p[1] *= a;
                p[2] *= a;
                p[3] = a;
            }
        }
    });
    return out;
}

struct OutputConverter::Impl {
    Transform transform; // null: sRGB by table
    const float* encode = nullptr;
};

// Does the costly profile work once, so that convertRow can be called for every row. Throws
// std::runtime_error when the destination profile cannot be read, is not RGB, or yields no
// transform.
OutputConverter::OutputConverter(const ColourSpace& space, int bitsPerComponent, bool alpha)
    : impl_(std::make_unique<Impl>()), bits_(bitsPerComponent), alpha_(alpha) {
    impl_->encode = encodeTable().values.data();
    if (!isSRGB(space)) {
        Profile linear = linearSRGBProfile();
        Profile dest = openProfile(space);
        if (!dest || cmsGetColorSpace(dest.get()) != cmsSigRgbData) {
            throw std::runtime_error("the output colour profile cannot be used");
        }
        impl_->transform = transform(linear.get(), TYPE_RGB_FLT, dest.get(), TYPE_RGB_FLT);
        if (!impl_->transform) {
            throw std::runtime_error("the output colour profile cannot be used");
        }
    }
}

// Defined here because Impl is complete only in this file, which its unique_ptr needs for
// deletion. A moved-from converter has no Impl left and must not convert rows until it is assigned
// again.
OutputConverter::~OutputConverter() = default;
OutputConverter::OutputConverter(OutputConverter&&) noexcept = default;
OutputConverter& OutputConverter::operator=(OutputConverter&&) noexcept = default;

// Takes premultiplied linear RGBA and writes straight, encoded samples without padding. `out` must
// hold width × channels() samples, aligned for 16-bit access at that depth.
void OutputConverter::convertRow(const float* rgba, int width, std::uint8_t* out) const {
    const int oc = channels();
    if (!impl_->transform) {
        // One buffer per thread, since pool threads call this const method at the same time on one
        // converter. It keeps its capacity between rows, which avoids an allocation for each.
        thread_local std::vector<float> buf;
        buf.resize(std::size_t(width) * 4);
        float* t = buf.data();
        if (!alpha_) {
            // Opaque: only the three colour samples are encoded and written.
            const std::size_t n = std::size_t(width) * 3;
            for (std::size_t x = 0; x < std::size_t(width); ++x) {
                t[3 * x] = rgba[4 * x];
                t[3 * x + 1] = rgba[4 * x + 1];
                t[3 * x + 2] = rgba[4 * x + 2];
            }
            encodeRun(t, n, impl_->encode);
            if (bits_ == 16) {
                quantise16(t, n, reinterpret_cast<std::uint16_t*>(out));
            } else {
                quantise8(t, n, out);
            }
            return;
        }
        if (alpha_) {
            for (int x = 0; x < width; ++x) {
                const float* p = rgba + 4 * std::size_t(x);
                float a = clip01(p[3]);
                // Fully transparent pixels come out black instead of dividing by zero.
                float inv = a > 0.0f ? 1.0f / a : 0.0f;
                t[4 * x] = p[0] * inv;
                t[4 * x + 1] = p[1] * inv;
                t[4 * x + 2] = p[2] * inv;
                t[4 * x + 3] = a;
            }
        } else {
            std::memcpy(t, rgba, std::size_t(width) * 16);
        }
        encodeRun(t, std::size_t(width) * 4, impl_->encode);
        if (alpha_) {
            // encodeRun has treated alpha as a colour sample, so the linear value is put back.
            // Otherwise an alpha of 0.5 would be written as about 0.735, at 8 bits 188 instead of
            // 128.
            for (int x = 0; x < width; ++x) {
                t[4 * x + 3] = clip01(rgba[4 * std::size_t(x) + 3]);
            }
        }
        if (bits_ == 16) {
            pack16(t, width, oc, reinterpret_cast<std::uint16_t*>(out));
        } else {
            pack8(t, width, oc, out);
        }
        return;
    }
    thread_local std::vector<float> in, res;
    in.resize(std::size_t(width) * 3);
    res.resize(std::size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        const float* p = rgba + 4 * std::size_t(x);
        float inv = 1.0f;
        if (alpha_) {
            float a = clip01(p[3]);
            inv = a > 0.0f ? 1.0f / a : 0.0f;
        }
        in[3 * std::size_t(x)] = p[0] * inv;
        in[3 * std::size_t(x) + 1] = p[1] * inv;
        in[3 * std::size_t(x) + 2] = p[2] * inv;
    }
    // The float transform may return values below 0 or above 1 for colours outside the
    // destination's gamut; the clip01 calls that follow are what makes the integer casts valid.
    cmsDoTransform(impl_->transform.get(), in.data(), res.data(), cmsUInt32Number(width));
    for (int x = 0; x < width; ++x) {
        std::size_t o = std::size_t(x) * oc;
        writeSample(out, int(o), clip01(res[3 * std::size_t(x)]), bits_);
        writeSample(out, int(o + 1), clip01(res[3 * std::size_t(x) + 1]), bits_);
        writeSample(out, int(o + 2), clip01(res[3 * std::size_t(x) + 2]), bits_);
        if (alpha_) {
            writeSample(out, int(o + 3), clip01(rgba[4 * std::size_t(x) + 3]), bits_);
        }
    }
}

// Source row 0 goes to row `destY` of `dest`, so bands can be written into one large image. `dest`
// must be at least as wide as the source, have destY + source.height rows, and match the
// converter's depth and channels.
void OutputConverter::convert(ConstRgbaFView source, PixelImage& dest, int destY, platform::ThreadPool* pool) const {
    parallelChunks(pool, source.height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            convertRow(source.row(y), source.width, dest.row(destY + y));
        }
    });
}

// Converts one sRGB-encoded colour into the encoding of `space`. A grey space fills the first slot
// and leaves the others at 0; models other than grey and RGB, and profiles that cannot be used,
// give nothing.
std::optional<std::array<double, 3>> encodedColour(const ColourSpace& space, double r, double g, double b) {
    const bool grey = space.model == ColourSpace::Model::grey;
    if (!grey && space.model != ColourSpace::Model::rgb) {
        return std::nullopt;
    }
    if (space.hasProfile() && !isSRGB(space)) {
        Profile from(cmsCreate_sRGBProfile());
        Profile to = openProfile(space);
        if (!from || !to) {
            return std::nullopt;
        }
        Transform xf = transform(from.get(), TYPE_RGB_DBL, to.get(), grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL);
        if (!xf) {
            return std::nullopt;
        }
        double in[3] = {r, g, b}, out[3] = {0, 0, 0};
        cmsDoTransform(xf.get(), in, out, 1);
        return std::array<double, 3>{std::clamp(out[0], 0.0, 1.0), grey ? 0.0 : std::clamp(out[1], 0.0, 1.0),
                                     grey ? 0.0 : std::clamp(out[2], 0.0, 1.0)};
    }
    if (grey) {
        // Luminance is summed in linear light and encoded with 1/2.2, the inverse of the 2.2
        // toLinear applies to untagged grey, so the fill reads back at the same brightness. Pure
        // red gives 0.2126, stored as about 0.495.
        const double y = 0.2126 * srgbToLinear(r) + 0.7152 * srgbToLinear(g) + 0.0722 * srgbToLinear(b);
        return std::array<double, 3>{std::clamp(std::pow(y, 1 / 2.2), 0.0, 1.0), 0.0, 0.0};
    }
    return std::array<double, 3>{std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
}

PixelImage upright(const PixelImage& image, std::uint32_t orientation, platform::ThreadPool* pool) {
    if (!turns(orientation)) {
        return image.copy();
    }
    // Codes outside 2…8 have already returned, so 5 and above means a quarter turn, and width and
    // height change places.
    const bool quarter = orientation >= 5;
    const int W = image.width(), H = image.height();
    const int outW = quarter ? H : W, outH = quarter ? W : H;
    PixelImage out = PixelImage::create(outW, outH, image.channels(), image.bitsPerComponent(), image.hasAlpha(),
                                        image.colourSpace(), image.premultiplied());
    orientCopy(orientation, image.row(0), image.strideBytes(), W, H, out.row(0), out.strideBytes(), outW, outH,
               std::size_t(image.bytesPerPixel()), pool);
    return out;
}

RgbaF upright(const RgbaF& image, std::uint32_t orientation, platform::ThreadPool* pool) {
    if (!turns(orientation)) {
        return image.copy();
    }
    const bool quarter = orientation >= 5;
    const int W = image.width(), H = image.height();
    const int outW = quarter ? H : W, outH = quarter ? W : H;
    RgbaF out = RgbaF::create(outW, outH);
    // The floats are moved as opaque 16-byte pixels (four floats each), so the turn cannot alter a
    // value.
    orientCopy(orientation, reinterpret_cast<const std::uint8_t*>(image.data()), image.strideBytes(), W, H,
               reinterpret_cast<std::uint8_t*>(out.data()), out.strideBytes(), outW, outH, 16, pool);
    return out;
}

PixelImage redraw(const PixelImage& image, int bitsPerComponent, platform::ThreadPool* pool) {
    // An RGB profile is kept and untagged RGB becomes sRGB, except that a named standard space
    // stays as it is (the check below). Grey and CMYK cannot be output spaces of the converter, so
    // they become Display P3.
    ColourSpace space = image.colourSpace().model == ColourSpace::Model::rgb && image.colourSpace().hasProfile()
                            ? image.colourSpace()
                            : (image.colourSpace().model == ColourSpace::Model::rgb ? ColourSpace::sRGB()
                                                                                    : ColourSpace::displayP3());
    if (image.colourSpace().model == ColourSpace::Model::rgb && !image.colourSpace().hasProfile() &&
        image.colourSpace().standard) {
        space = image.colourSpace();
    }
    // Passing through the linear working copy lets one route serve every model and depth. It also
    // premultiplies, which OutputConverter undoes; an image whose profile cannot be used makes
    // this throw.
    RgbaF linear = toLinear(image, pool);
    bool alpha = image.hasAlpha();
    PixelImage out = PixelImage::create(image.width(), image.height(), alpha ? 4 : 3, bitsPerComponent, alpha, space);
    OutputConverter conv(space, bitsPerComponent, alpha);
    conv.convert(linear.view(), out, 0, pool);
    return out;
}

} // namespace pelorin::engine::WorkingSpace
