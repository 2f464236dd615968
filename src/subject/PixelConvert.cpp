#include "subject/PixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <lcms2.h>

#include "engine/Parallel.h"

namespace pelorin::subject::pixels {

using engine::ColourSpace;
using engine::PixelImage;
using engine::RgbaF;

float srgbToLinear(float v) {
    float a = std::fabs(v);
    float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, v);
}

float linearToSRGB(float v) {
    float a = std::fabs(v);
    float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(e, v);
}

bool isSRGB(const ColourSpace& cs) {
    if (cs.model != ColourSpace::Model::rgb) {
        return false;
    }
    if (cs.name && *cs.name == "kCGColorSpaceSRGB") {
        return true;
    }
    return !cs.hasProfile();
}

namespace {

struct ProfileClose {
    void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
struct TransformDelete {
    void operator()(void* t) const noexcept { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;

Profile linearSRGBProfile() {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(linear);
    return p;
}

Profile profileOf(const ColourSpace& cs) {
    if (cs.hasProfile()) {
        return Profile(cmsOpenProfileFromMem(cs.icc->data(), cmsUInt32Number(cs.icc->size())));
    }
    return nullptr;
}

// The per-sample decode table of an integer depth: encoded value → 0…1.
const std::vector<float>& unitTable(int bits) {
    static const std::vector<float> t8 = [] {
        std::vector<float> t(256);
        for (int i = 0; i < 256; ++i) t[i] = i / 255.0f;
        return t;
    }();
    static const std::vector<float> t16 = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) t[i] = i / 65535.0f;
        return t;
    }();
    return bits == 16 ? t16 : t8;
}

const std::vector<float>& srgbDecodeTable(int bits) {
    static const std::vector<float> t8 = [] {
        std::vector<float> t(256);
        for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(i / 255.0f);
        return t;
    }();
    static const std::vector<float> t16 = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i) t[i] = srgbToLinear(i / 65535.0f);
        return t;
    }();
    return bits == 16 ? t16 : t8;
}

inline unsigned raw(const PixelImage& img, const std::uint8_t* row, int x, int c) {
    std::size_t i = std::size_t(x) * img.channels() + c;
    return img.bitsPerComponent() == 16 ? reinterpret_cast<const std::uint16_t*>(row)[i] : row[i];
}

int colourChannels(const PixelImage& img) {
    switch (img.colourSpace().model) {
    case ColourSpace::Model::grey:
        return 1;
    case ColourSpace::Model::cmyk:
        return 4;
    default:
        return 3;
    }
}

} // namespace

PixelImage upright(const PixelImage& image, std::uint32_t orientation) {
    if (orientation < 2 || orientation > 8) {
        return image.copy();
    }
    const int w = image.width(), h = image.height();
    const bool quarter = orientation >= 5;
    const int ow = quarter ? h : w, oh = quarter ? w : h;
    PixelImage out = PixelImage::create(ow, oh, image.channels(), image.bitsPerComponent(), image.hasAlpha(),
                                        image.colourSpace(), image.premultiplied());
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    for (int y = 0; y < oh; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < ow; ++x) {
            // (sx, sy): the stored pixel that is shown at (x, y) once upright.
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(dst + std::size_t(x) * bpp, image.row(sy) + std::size_t(sx) * bpp, bpp);
        }
    }
    return out;
}

std::optional<RgbaF> toLinearPremultiplied(const PixelImage& image) {
    const ColourSpace& cs = image.colourSpace();
    const int w = image.width(), h = image.height();
    const int cc = colourChannels(image);
    if (image.channels() < cc || image.channels() > cc + 1) {
        return std::nullopt;
    }
    const bool alpha = image.hasAlpha() && image.channels() == cc + 1;
    Profile src = profileOf(cs);
    Transform xf;
    if (src) {
        Profile dst = linearSRGBProfile();
        cmsUInt32Number inFormat = cc == 1 ? TYPE_GRAY_FLT : cc == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT;
        xf.reset(cmsCreateTransform(src.get(), inFormat, dst.get(), TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                                    cmsFLAGS_NOCACHE));
        if (!xf) {
            return std::nullopt;
        }
    } else if (cs.model != ColourSpace::Model::rgb && cs.model != ColourSpace::Model::grey &&
               cs.model != ColourSpace::Model::cmyk) {
        return std::nullopt;
    }

    RgbaF out = RgbaF::create(w, h);
    const auto& unit = unitTable(image.bitsPerComponent());
    const auto& decode = srgbDecodeTable(image.bitsPerComponent());
    const float maxv = image.bitsPerComponent() == 16 ? 65535.0f : 255.0f;
    engine::parallelChunks(&platform::ThreadPool::shared(), h, 64, [&](int y0, int y1) {
        std::vector<float> in(std::size_t(w) * cc), lin(std::size_t(w) * 3);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = image.row(y);
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float a = alpha ? unit[raw(image, row, x, cc)] : 1.0f;
                for (int c = 0; c < cc; ++c) {
                    float v = unit[raw(image, row, x, c)];
                    if (image.premultiplied()) {
                        v = a > 0 ? std::min(v / a, 1.0f) : 0.0f;
                    }
                    in[std::size_t(x) * cc + c] = v;
                }
                o[4 * x + 3] = a;
            }
            if (xf) {
                if (cc == 4) {
                    for (auto& v : in) v *= 100.0f; // lcms float CMYK is 0…100 ink
                }
                cmsDoTransform(xf.get(), in.data(), lin.data(), cmsUInt32Number(w));
            } else {
                for (int x = 0; x < w; ++x) {
                    const float* p = &in[std::size_t(x) * cc];
                    float* l = &lin[std::size_t(x) * 3];
                    if (cc == 3) {
                        // Exact table lookups for the common sRGB case.
                        for (int c = 0; c < 3; ++c) l[c] = decode[std::size_t(std::lround(p[c] * maxv))];
                    } else if (cc == 1) {
                        l[0] = l[1] = l[2] = std::pow(p[0], 2.2f); // generic grey: gamma 2.2
                    } else {
                        for (int c = 0; c < 3; ++c) l[c] = srgbToLinear((1 - p[c]) * (1 - p[3]));
                    }
                }
            }
            for (int x = 0; x < w; ++x) {
                float a = o[4 * x + 3];
                for (int c = 0; c < 3; ++c) o[4 * x + c] = lin[std::size_t(x) * 3 + c] * a;
            }
        }
    });
    return out;
}

std::optional<PixelImage> fromLinearPremultiplied(const RgbaF& linear, int bits, const ColourSpace& target) {
    if (target.model != ColourSpace::Model::rgb || (bits != 8 && bits != 16)) {
        return std::nullopt;
    }
    Transform xf;
    if (!isSRGB(target)) {
        Profile src = linearSRGBProfile();
        Profile dst = profileOf(target);
        if (!dst) {
            return std::nullopt;
        }
        xf.reset(cmsCreateTransform(src.get(), TYPE_RGB_FLT, dst.get(), TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                                    cmsFLAGS_NOCACHE));
        if (!xf) {
            return std::nullopt;
        }
    }
    const int w = linear.width(), h = linear.height();
    PixelImage out = PixelImage::create(w, h, 4, bits, true, target);
    const float maxv = bits == 16 ? 65535.0f : 255.0f;
    engine::parallelChunks(&platform::ThreadPool::shared(), h, 64, [&](int y0, int y1) {
        std::vector<float> straight(std::size_t(w) * 3), enc(std::size_t(w) * 3);
        for (int y = y0; y < y1; ++y) {
            const float* p = linear.row(y);
            for (int x = 0; x < w; ++x) {
                float a = p[4 * x + 3];
                for (int c = 0; c < 3; ++c) straight[std::size_t(x) * 3 + c] = a > 0 ? p[4 * x + c] / a : 0.0f;
            }
            if (xf) {
                cmsDoTransform(xf.get(), straight.data(), enc.data(), cmsUInt32Number(w));
            } else {
                for (std::size_t i = 0; i < enc.size(); ++i) enc[i] = linearToSRGB(straight[i]);
            }
            auto put = [&](int x, int c, float v) {
                float q = std::round(std::clamp(v, 0.0f, 1.0f) * maxv);
                std::size_t i = std::size_t(x) * 4 + c;
                if (bits == 16) {
                    out.row16(y)[i] = std::uint16_t(q);
                } else {
                    out.row(y)[i] = std::uint8_t(q);
                }
            };
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) put(x, c, enc[std::size_t(x) * 3 + c]);
                put(x, 3, p[4 * x + 3]);
            }
        }
    });
    return out;
}

std::optional<PixelImage> toRGBA(const PixelImage& image, const ColourSpace& target) {
    const bool same = image.colourSpace() == target || (isSRGB(image.colourSpace()) && isSRGB(target));
    if (same && image.colourSpace().model == ColourSpace::Model::rgb && !image.premultiplied() &&
        (image.channels() == 3 || image.channels() == 4)) {
        const int w = image.width(), h = image.height(), bits = image.bitsPerComponent();
        const bool alpha = image.hasAlpha() && image.channels() == 4;
        PixelImage out = PixelImage::create(w, h, 4, bits, true, target);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    std::size_t o = std::size_t(x) * 4 + c;
                    if (bits == 16) {
                        out.row16(y)[o] = c < 3 || alpha ? image.row16(y)[std::size_t(x) * image.channels() + c] : 65535;
                    } else {
                        out.row(y)[o] = c < 3 || alpha ? image.row(y)[std::size_t(x) * image.channels() + c] : 255;
                    }
                }
            }
        }
        return out;
    }
    auto linear = toLinearPremultiplied(image);
    if (!linear) {
        return std::nullopt;
    }
    return fromLinearPremultiplied(*linear, image.bitsPerComponent(), target);
}

std::vector<std::uint8_t> toSRGB8(const PixelImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    if (isSRGB(image.colourSpace()) && !image.premultiplied() && (image.channels() == 3 || image.channels() == 4)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    std::size_t i = std::size_t(x) * image.channels() + c;
                    out[(std::size_t(y) * w + x) * 3 + c] =
                        image.bitsPerComponent() == 16 ? std::uint8_t((image.row16(y)[i] * 255u + 32767u) / 65535u)
                                                       : image.row(y)[i];
                }
            }
        }
        return out;
    }
    // Other spaces go through linear light; transparent areas read as black, as the models expect.
    auto linear = toLinearPremultiplied(image);
    if (!linear) {
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const float* p = linear->row(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = std::clamp(linearToSRGB(p[4 * x + c]), 0.0f, 1.0f);
                out[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::lround(v * 255.0f));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> toGrey8(const PixelImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> t(4097);
        for (int i = 0; i <= 4096; ++i) t[i] = std::uint8_t(std::lround(std::pow(i / 4096.0, 1 / 2.2) * 255.0));
        return t;
    }();
    auto put = [&](std::size_t i, float y) { out[i] = encode[std::size_t(std::lround(std::clamp(y, 0.0f, 1.0f) * 4096.0f))]; };
    const int ch = image.channels();
    if (isSRGB(image.colourSpace()) && !image.premultiplied() && (ch == 3 || ch == 4)) {
        const auto& decode = srgbDecodeTable(image.bitsPerComponent());
        const auto& unit = unitTable(image.bitsPerComponent());
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = image.row(y);
            for (int x = 0; x < w; ++x) {
                float a = ch == 4 && image.hasAlpha() ? unit[raw(image, row, x, 3)] : 1.0f;
                float lum = 0.2126f * decode[raw(image, row, x, 0)] + 0.7152f * decode[raw(image, row, x, 1)] +
                            0.0722f * decode[raw(image, row, x, 2)];
                put(std::size_t(y) * w + x, lum * a);
            }
        }
        return out;
    }
    auto linear = toLinearPremultiplied(image);
    if (!linear) {
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const float* p = linear->row(y);
        for (int x = 0; x < w; ++x) {
            put(std::size_t(y) * w + x, 0.2126f * p[4 * x] + 0.7152f * p[4 * x + 1] + 0.0722f * p[4 * x + 2]);
        }
    }
    return out;
}

} // namespace pelorin::subject::pixels
