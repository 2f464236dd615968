// Working-space conversions. sRGB uses exact tables (decode) and a fine piecewise-linear table in
// float-bit space (encode, error far below one 16-bit step); other profiles go through lcms2
// float transforms, which keep out-of-range values (extended range) until the output clips.
#include "engine/WorkingSpace.h"

#include <lcms2.h>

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

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) {
            cmsCloseProfile(p);
        }
    }
};
struct TransformDeleter {
    void operator()(void* t) const {
        if (t) {
            cmsDeleteTransform(t);
        }
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile openProfile(const ColourSpace& space) {
    if (!space.hasProfile()) {
        return Profile(cmsCreate_sRGBProfile());
    }
    return Profile(cmsOpenProfileFromMem(space.icc->data(), cmsUInt32Number(space.icc->size())));
}

Profile linearSRGBProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(linear);
    return p;
}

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

const std::vector<float>& decode16() {
    static const auto table = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) {
            t[i] = float(srgbToLinear(i / 65535.0));
        }
        return t;
    }();
    return table;
}

// Encode table over float bits: 24 octaves below 1.0, 512 segments per octave.
constexpr int kSegmentBits = 9;
constexpr int kOctaves = 24;
constexpr std::uint32_t kLowBits = (127u - kOctaves) << 23; // bits of 2^-24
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
    static const EncodeTable t;
    return t;
}

inline float encodeSRGB(float x, const float* lut) {
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    if (x >= 1.0f) {
        return 1.0f;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    if (bits < kLowBits) {
        return x * 12.92f;
    }
    std::uint32_t rel = bits - kLowBits;
    std::uint32_t idx = rel >> (23 - kSegmentBits);
    float frac = float(rel & ((1u << (23 - kSegmentBits)) - 1)) * (1.0f / float(1u << (23 - kSegmentBits)));
    return lut[idx] + (lut[idx + 1] - lut[idx]) * frac;
}

inline float clip01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// encodeSRGB over a run of floats, written branch-free so that it vectorises (gathers on AVX2).
// Same results as encodeSRGB for every input.
__attribute__((target_clones("avx2", "default"))) void encodeRun(float* v, std::size_t n, const float* lut) {
    for (std::size_t i = 0; i < n; ++i) {
        float x = v[i];
        x = x > 0.0f ? x : 0.0f;
        x = x < 1.0f ? x : 1.0f;
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        std::uint32_t rel = bits >= kLowBits ? bits - kLowBits : 0u;
        std::uint32_t idx = rel >> (23 - kSegmentBits);
        float frac = float(rel & ((1u << (23 - kSegmentBits)) - 1)) * (1.0f / float(1u << (23 - kSegmentBits)));
        float a = lut[idx], b = lut[idx + 1];
        float table = a + (b - a) * frac;
        v[i] = bits < kLowBits ? x * 12.92f : table;
    }
}

// Quantises 0…1 floats to 8 or 16 bits, keeping `channels` of every 4 floats.
__attribute__((target_clones("avx2", "default"))) void pack16(const float* v, int count, int channels, std::uint16_t* out) {
    for (int x = 0; x < count; ++x) {
        for (int c = 0; c < channels; ++c) {
            out[x * channels + c] = std::uint16_t(v[4 * x + c] * 65535.0f + 0.5f);
        }
    }
}
__attribute__((target_clones("avx2", "default"))) void pack8(const float* v, int count, int channels, std::uint8_t* out) {
    for (int x = 0; x < count; ++x) {
        for (int c = 0; c < channels; ++c) {
            out[x * channels + c] = std::uint8_t(v[4 * x + c] * 255.0f + 0.5f);
        }
    }
}

inline void writeSample(std::uint8_t* out, int i, float v, int bits) {
    if (bits == 16) {
        reinterpret_cast<std::uint16_t*>(out)[i] = std::uint16_t(v * 65535.0f + 0.5f);
    } else {
        out[i] = std::uint8_t(v * 255.0f + 0.5f);
    }
}

// Samples of one row as floats in 0…1.
void unpackRow(const PixelImage& img, int y, float* out) {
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

bool describesSRGB(cmsHPROFILE p) {
    char text[256] = {0};
    if (cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text) == 0) {
        return false;
    }
    return std::strncmp(text, "sRGB", 4) == 0 && cmsIsMatrixShaper(p);
}

int colourChannels(const PixelImage& img) { return img.channels() - (img.hasAlpha() ? 1 : 0); }

} // namespace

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

bool isSRGB(const ColourSpace& space) {
    if (space.model != ColourSpace::Model::rgb) {
        return false;
    }
    if (space.name == std::optional<std::string>("kCGColorSpaceSRGB") || !space.hasProfile()) {
        return true;
    }
    Profile p = openProfile(space);
    return p && describesSRGB(p.get());
}

RgbaF toLinear(const PixelImage& image, platform::ThreadPool* pool) {
    const int w = image.width();
    const int h = image.height();
    const int cc = colourChannels(image);
    const int ch = image.channels();
    const bool alpha = image.hasAlpha();
    RgbaF out = RgbaF::create(w, h);
    const ColourSpace& cs = image.colourSpace();

    // Alpha and premultiplication are the same on every path.
    auto finishRow = [&](int y, const float* samples, float* rgba) {
        for (int x = 0; x < w; ++x) {
            float a = alpha ? samples[std::size_t(x) * ch + cc] : 1.0f;
            float* p = rgba + 4 * std::size_t(x);
            p[0] *= a;
            p[1] *= a;
            p[2] *= a;
            p[3] = a;
        }
        (void)y;
    };

    const bool tableRGB = cs.model == ColourSpace::Model::rgb && cc == 3 && isSRGB(cs);
    const bool plainGrey = cs.model == ColourSpace::Model::grey && cc == 1 && !cs.hasProfile();
    const bool plainCMYK = cs.model == ColourSpace::Model::cmyk && cc == 4 && !cs.hasProfile();
    if (tableRGB || plainGrey || plainCMYK) {
        parallelChunks(pool, h, 32, [&](int y0, int y1) {
            std::vector<float> samples(std::size_t(w) * ch);
            for (int y = y0; y < y1; ++y) {
                float* dst = out.row(y);
                if (tableRGB && image.bitsPerComponent() == 8) {
                    const auto& t = decode8();
                    const std::uint8_t* s = image.row(y);
                    for (int x = 0; x < w; ++x) {
                        const std::uint8_t* px = s + std::size_t(x) * ch;
                        float* p = dst + 4 * std::size_t(x);
                        p[0] = t[px[0]];
                        p[1] = t[px[1]];
                        p[2] = t[px[2]];
                    }
                    unpackRow(image, y, samples.data());
                } else if (tableRGB) {
                    const auto& t = decode16();
                    const std::uint16_t* s = image.row16(y);
                    for (int x = 0; x < w; ++x) {
                        const std::uint16_t* px = s + std::size_t(x) * ch;
                        float* p = dst + 4 * std::size_t(x);
                        p[0] = t[px[0]];
                        p[1] = t[px[1]];
                        p[2] = t[px[2]];
                    }
                    unpackRow(image, y, samples.data());
                } else if (plainGrey) {
                    // Untagged grey is gamma 2.2.
                    unpackRow(image, y, samples.data());
                    for (int x = 0; x < w; ++x) {
                        float v = std::pow(samples[std::size_t(x) * ch], 2.2f);
                        float* p = dst + 4 * std::size_t(x);
                        p[0] = p[1] = p[2] = v;
                    }
                } else {
                    // Untagged CMYK: the naive complement, read as sRGB.
                    unpackRow(image, y, samples.data());
                    for (int x = 0; x < w; ++x) {
                        const float* s = samples.data() + std::size_t(x) * ch;
                        float k = 1.0f - s[3];
                        float* p = dst + 4 * std::size_t(x);
                        p[0] = float(srgbToLinear((1.0f - s[0]) * k));
                        p[1] = float(srgbToLinear((1.0f - s[1]) * k));
                        p[2] = float(srgbToLinear((1.0f - s[2]) * k));
                    }
                }
                finishRow(y, samples.data(), dst);
            }
        });
        return out;
    }

    // Profile path: source profile → linear sRGB, float in and out.
    Profile in = openProfile(cs);
    if (!in) {
        throw std::runtime_error("the embedded colour profile cannot be read");
    }
    cmsUInt32Number inFormat = 0;
    float inScale = 1.0f;
    switch (cmsGetColorSpace(in.get())) {
    case cmsSigRgbData:
        if (cc != 3) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_RGB_FLT;
        break;
    case cmsSigGrayData:
        if (cc != 1) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_GRAY_FLT;
        break;
    case cmsSigCmykData:
        if (cc != 4) {
            throw std::runtime_error("the colour profile does not match the image");
        }
        inFormat = TYPE_CMYK_FLT;
        inScale = 100.0f; // lcms2 float CMYK is ink percentage
        break;
    default:
        throw std::runtime_error("the colour profile's model is not supported");
    }
    Profile linear = linearSRGBProfile();
    Transform xf(cmsCreateTransform(in.get(), inFormat, linear.get(), TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                    cmsFLAGS_NOCACHE));
    if (!xf) {
        throw std::runtime_error("the colour profile cannot be used");
    }
    parallelChunks(pool, h, 32, [&](int y0, int y1) {
        std::vector<float> samples(std::size_t(w) * ch);
        std::vector<float> colour(std::size_t(w) * cc);
        std::vector<float> rgb(std::size_t(w) * 3);
        for (int y = y0; y < y1; ++y) {
            unpackRow(image, y, samples.data());
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < cc; ++c) {
                    colour[std::size_t(x) * cc + c] = samples[std::size_t(x) * ch + c] * inScale;
                }
            }
            cmsDoTransform(xf.get(), colour.data(), rgb.data(), cmsUInt32Number(w));
            float* dst = out.row(y);
            for (int x = 0; x < w; ++x) {
                dst[4 * std::size_t(x)] = rgb[3 * std::size_t(x)];
                dst[4 * std::size_t(x) + 1] = rgb[3 * std::size_t(x) + 1];
                dst[4 * std::size_t(x) + 2] = rgb[3 * std::size_t(x) + 2];
            }
            finishRow(y, samples.data(), dst);
        }
    });
    return out;
}

struct OutputConverter::Impl {
    Transform transform; // null: sRGB by table
    const float* encode = nullptr;
};

OutputConverter::OutputConverter(const ColourSpace& space, int bitsPerComponent, bool alpha)
    : impl_(std::make_unique<Impl>()), bits_(bitsPerComponent), alpha_(alpha) {
    impl_->encode = encodeTable().values.data();
    if (!isSRGB(space)) {
        Profile linear = linearSRGBProfile();
        Profile dest = openProfile(space);
        if (!dest || cmsGetColorSpace(dest.get()) != cmsSigRgbData) {
            throw std::runtime_error("the output colour profile cannot be used");
        }
        impl_->transform.reset(cmsCreateTransform(linear.get(), TYPE_RGB_FLT, dest.get(), TYPE_RGB_FLT,
                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
        if (!impl_->transform) {
            throw std::runtime_error("the output colour profile cannot be used");
        }
    }
}

OutputConverter::~OutputConverter() = default;
OutputConverter::OutputConverter(OutputConverter&&) noexcept = default;
OutputConverter& OutputConverter::operator=(OutputConverter&&) noexcept = default;

void OutputConverter::convertRow(const float* rgba, int width, std::uint8_t* out) const {
    const int oc = channels();
    if (!impl_->transform) {
        thread_local std::vector<float> buf;
        buf.resize(std::size_t(width) * 4);
        float* t = buf.data();
        if (alpha_) {
            for (int x = 0; x < width; ++x) {
                const float* p = rgba + 4 * std::size_t(x);
                float a = clip01(p[3]);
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
    if (false) {
        const float* lut = impl_->encode;
        for (int x = 0; x < width; ++x) {
            const float* p = rgba + 4 * std::size_t(x);
            float r = p[0], g = p[1], b = p[2];
            std::size_t o = std::size_t(x) * oc;
            if (alpha_) {
                float a = clip01(p[3]);
                if (a > 0.0f) {
                    float inv = 1.0f / a;
                    r *= inv;
                    g *= inv;
                    b *= inv;
                } else {
                    r = g = b = 0.0f;
                }
                writeSample(out, int(o + 3), a, bits_);
            }
            writeSample(out, int(o), encodeSRGB(r, lut), bits_);
            writeSample(out, int(o + 1), encodeSRGB(g, lut), bits_);
            writeSample(out, int(o + 2), encodeSRGB(b, lut), bits_);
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

void OutputConverter::convert(ConstRgbaFView source, PixelImage& dest, int destY, platform::ThreadPool* pool) const {
    parallelChunks(pool, source.height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            convertRow(source.row(y), source.width, dest.row(destY + y));
        }
    });
}

PixelImage redraw(const PixelImage& image, int bitsPerComponent, platform::ThreadPool* pool) {
    ColourSpace space = image.colourSpace().model == ColourSpace::Model::rgb && image.colourSpace().hasProfile()
                            ? image.colourSpace()
                            : (image.colourSpace().model == ColourSpace::Model::rgb ? ColourSpace::sRGB()
                                                                                   : ColourSpace::displayP3());
    if (image.colourSpace().model == ColourSpace::Model::rgb && !image.colourSpace().hasProfile() &&
        image.colourSpace().name) {
        space = image.colourSpace();
    }
    RgbaF linear = toLinear(image, pool);
    bool alpha = image.hasAlpha();
    PixelImage out = PixelImage::create(image.width(), image.height(), alpha ? 4 : 3, bitsPerComponent, alpha, space);
    OutputConverter conv(space, bitsPerComponent, alpha);
    conv.convert(linear.view(), out, 0, pool);
    return out;
}

} // namespace pelorin::engine::WorkingSpace
