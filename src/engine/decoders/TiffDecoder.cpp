// TIFF through libtiff from memory: 1/2/4/8/16-bit and 16- or 32-bit float samples, grey, RGB
// and CMYK, with or without alpha (associated alpha is un-premultiplied); pages are counted (a
// multi-page file is refused by the loader). Layouts the direct path does not handle (tiles,
// planar storage, YCbCr, palette, odd depths) go through libtiff's RGBA reader at 8 bits.
// Any complaint libtiff makes while it reads the pixels refuses the file: its codecs report
// damaged strips (a JPEG strip cut short is only a warning) and fill what is missing.
// The EXIF and GPS directories and the descriptive tags of the first directory are kept as an
// EXIF block, as the other containers carry it.
#include <tiffio.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/CHandles.h"
#include "engine/decoders/Decoder.h"
#include "engine/decoders/Properties.h"

namespace pelorin::engine::decoders {

namespace {

// The client data libtiff hands to the callbacks below. It views the caller's bytes without owning
// them, so both must outlive the TIFF handle.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
};

// Copies what is left when less than size remains: at position 90 of 100 bytes, a request for 20
// gives 10. From the end onwards it gives 0, which libtiff takes as a short read.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->at >= f->bytes.size()) {
        return 0;
    }
    std::size_t n = std::min<std::size_t>(std::size_t(size), f->bytes.size() - std::size_t(f->at));
    std::memcpy(buf, f->bytes.data() + f->at, n);
    f->at += n;
    return tsize_t(n);
}
// Opened for reading, so a write is answered with an error.
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
// The position may land past the end, as with a real file; readProc then returns 0 instead of
// touching memory.
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? toff_t(f->bytes.size()) : 0;
    f->at = base + off;
    return f->at;
}
// Nothing to release, since the bytes belong to the caller of decodeTiff.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return toff_t(static_cast<MemoryFile*>(h)->bytes.size()); }
// 0 means no mapping is offered, so libtiff goes through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// These handlers are process-wide, hence set once. Messages about the file in hand still arrive
// through complain, which is set on each open.
void silence() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// What libtiff said about one file. Only what it says while the pixels are read counts: the
// directory may carry a damaged tag that is simply left out.
struct Complaints {
    // decodeTiff sets this just before it reads pixels; messages that come earlier are ignored.
    bool readingPixels = false;
    // The first message is kept, as later ones are often consequences of it. Being set at all is
    // what refuses the file.
    std::optional<std::string> first;
};

// Serves as both error and warning handler, so a warning during the pixel read weighs as much as
// an error.
int complain(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* c = static_cast<Complaints*>(userData);
    if (c->readingPixels && !c->first) {
        // vsnprintf cuts a longer message at 511 characters and still ends it with a zero.
        char text[512] = {0};
        std::vsnprintf(text, sizeof text, format, args);
        c->first = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1; // handled: the process-wide handlers stay quiet
}

// IEEE 754 half precision to single.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0) {
        // Here the value is mantissa × 2^-24, so a mantissa of 1 gives about 0.00000006. Such
        // numbers are exact in single precision.
        const float f = std::ldexp(float(mantissa), -24); // zero or subnormal
        return sign ? -f : f;
    }
    // The exponent bias grows from 15 to 127, hence the 112: 0x3C00 has exponent 15, becomes 127
    // and gives 1.0. Exponent 31 stands for infinity or NaN and must map to all ones instead.
    const std::uint32_t bits = exponent == 31 ? sign | 0x7F800000u | (mantissa << 13)
                                              : sign | ((exponent + 112u) << 23) | (mantissa << 13);
    float f;
    // Copying the bytes reads the bits as a float without breaking the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Maps 0 to 1 onto 0 to 65535, rounding to nearest: 0.5 gives 32768. Values above 1 are clipped to
// 65535.
std::uint16_t floatTo16(float v) {
    // The finite test comes first because clamp lets NaN through, and converting NaN to an integer
    // is undefined.
    v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// The first directory's EXIF, as a block of its own (TIFF header onwards): the EXIF and GPS
// directories and the descriptive tags, without the tags that lay out this file's pixels.
std::optional<std::vector<std::uint8_t>> exifOfTiff(std::span<const std::uint8_t> bytes) {
    // exiv2 takes the length as 32 bits, so a larger file would be passed with a wrapped size.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        // Beside the tags every writer drops, those that only a TIFF's own pixels need.
        static const char* const tiffLayout[] = {
            "Exif.Image.NewSubfileType",    "Exif.Image.SubfileType",
            "Exif.Image.FillOrder",         "Exif.Image.ColorMap",
            "Exif.Image.TransferFunction",  "Exif.Image.JPEGTables",
            "Exif.Image.YCbCrCoefficients", "Exif.Image.YCbCrSubSampling",
            "Exif.Image.YCbCrPositioning",  "Exif.Image.ReferenceBlackWhite",
            "Exif.Image.ImageResources",    "Exif.Image.MinSampleValue",
            "Exif.Image.MaxSampleValue",    "Exif.Image.SMinSampleValue",
            "Exif.Image.SMaxSampleValue",   "Exif.Image.GrayResponseUnit",
            "Exif.Image.GrayResponseCurve", "Exif.Image.InkSet",
            "Exif.Image.NumberOfInks",      "Exif.Image.DotRange",
            "Exif.Image.TargetPrinter",     "Exif.Image.HalftoneHints",
        };
        Exiv2::ExifData data;
        // A classic TIFF has the same structure as an EXIF block, so the whole file can go to the
        // EXIF parser as it is.
        Exiv2::ExifParser::decode(data, bytes.data(), std::uint32_t(bytes.size()));
        const auto& layout = exifLayoutTags();
        // The step is in the body: erase returns the entry after the removed one, and a further
        // increment would skip it.
        for (auto it = data.begin(); it != data.end();) {
            const std::string group = it->groupName();
            const std::string key = it->key();
            // A tag stays when it is in one of these four groups and on neither list. Other
            // groups, such as those of further directories or decoded maker notes, go.
            const bool kept = (group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop") &&
                              std::find(layout.begin(), layout.end(), key) == layout.end() &&
                              std::none_of(std::begin(tiffLayout), std::end(tiffLayout),
                                           [&](const char* k) { return key == k; });
            it = kept ? std::next(it) : data.erase(it);
        }
        if (data.empty()) {
            return std::nullopt;
        }
        Exiv2::Blob blob;
        // Written anew in little-endian order whatever the source used, with offsets that fit the
        // block and not the file.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
        if (blob.empty()) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    } catch (const std::exception&) {
        return std::nullopt; // metadata never makes an image unreadable
    }
}

// T must be the exact type libtiff writes the count in, because TIFFGetField takes untyped
// pointers and a wrong width would corrupt memory. The data belongs to libtiff and is therefore
// copied.
template <class T> std::optional<std::vector<std::uint8_t>> blobTag(TIFF* tif, ttag_t tag) {
    T count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, tag, &count, &data) && data && count > 0) {
        // libtiff counts the IPTC tag in 4-byte units, so a count of 10 means 40 bytes; the XMP
        // packet is counted in bytes.
        std::size_t n = std::size_t(count) * (tag == TIFFTAG_RICHTIFFIPTC ? 4 : 1);
        auto* p = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(p, p + n);
    }
    return std::nullopt;
}

// Lets libtiff convert any layout it knows into packed 8-bit RGBA and copies that into a 3- or
// 4-channel image. decodeTiff checks complaints afterwards, since damage reported as a warning
// need not make this fail.
PixelImage readRGBA(TIFF* tif, int w, int h, bool alpha, ColourSpace space) {
    std::vector<std::uint32_t> raster(std::size_t(w) * std::size_t(h));
    // The final 1 makes libtiff stop at the first error instead of carrying on with the rest.
    if (!TIFFReadRGBAImageOriented(tif, std::uint32_t(w), std::uint32_t(h), raster.data(), ORIENTATION_TOPLEFT, 1)) {
        throw DecodeError("TIFF: the image data cannot be decoded");
    }
    const int ch = alpha ? 4 : 3;
    PixelImage img = PixelImage::create(w, h, ch, 8, alpha, std::move(space));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = img.row(y);
        const std::uint32_t* s = raster.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = s[x];
            std::uint8_t a = std::uint8_t(TIFFGetA(p));
            // The RGBA reader premultiplies associated alpha; bring it back to straight.
            auto un = [a](std::uint32_t c) {
                // Divides by alpha with rounding: 64 at alpha 128 gives (64 × 255 + 64) / 128 =
                // 128. Alpha 0 gives 0 and avoids the division, alpha 255 leaves the value as it
                // is, and the cap holds a colour larger than its alpha to 255.
                return a == 0 ? std::uint8_t(0) : std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            std::uint8_t* o = d + std::size_t(x) * ch;
            o[0] = un(TIFFGetR(p));
            o[1] = un(TIFFGetG(p));
            o[2] = un(TIFFGetB(p));
            if (alpha) {
                o[3] = a;
            }
        }
    }
    return img;
}

} // namespace

// Reads the directory first, then the metadata, then the pixels, by scanlines when the layout
// allows and through readRGBA otherwise. Throws DecodeError for pixels that cannot be read;
// damaged EXIF is merely left out.
Decoded decodeTiff(std::span<const std::uint8_t> bytes, const Limits& limits) {
    silence();
    Decoded out;
    out.container = Container::tiff;
    // libtiff keeps pointers to file and complaints. Both are declared before tif, so they are
    // destroyed after it has closed.
    MemoryFile file{bytes, 0};
    Complaints complaints;
    tiff::OpenOptions options(TIFFOpenOptionsAlloc());
    if (!options) {
        throw DecodeError("TIFF: out of memory");
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), complain, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), complain, &complaints);
    tiff::File tif(TIFFClientOpenExt("memory", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                     unmapProc, options.get()));
    if (!tif) {
        throw DecodeError("TIFF: the file cannot be opened");
    }
    // With any number of pages but one, the result goes back with the count and container and no
    // image, before sizes or metadata are read.
    out.frameCount = int(TIFFNumberOfDirectories(tif.get()));
    if (out.frameCount != 1) {
        return out;
    }
    if (!TIFFSetDirectory(tif.get(), 0)) {
        throw DecodeError("TIFF: the first image cannot be read");
    }
    TIFF* t = tif.get();
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
                  planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // A file that omits this required tag is judged by its samples: three or more are taken as
    // RGB, fewer as grey.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation)) {
        out.orientation = orientation;
    }
    // Must come before the allocations and the casts to int below, which all rest on w and h.
    checkSize(w, h, limits);
    out.nativeBits = bits;
    out.isFloat = format == SAMPLEFORMAT_IEEEFP;

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    bool associated = extraCount > 0 && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;

    std::vector<std::uint8_t> icc;
    {
        std::uint32_t n = 0;
        void* data = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) && data && n) {
            // Copied at once, because the pointer leads into memory that libtiff owns.
            icc.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + n);
        }
    }
    if (auto x = blobTag<std::uint32_t>(t, TIFFTAG_XMLPACKET)) {
        out.xmp = std::string(x->begin(), x->end());
    }
    out.iptc = blobTag<std::uint32_t>(t, TIFFTAG_RICHTIFFIPTC);
    // The version number sits in bytes 2 and 3: 42 in either byte order is classic TIFF, while
    // BigTIFF has 43.
    const bool classic = bytes.size() >= 4 && ((bytes[2] == 42 && bytes[3] == 0) || (bytes[2] == 0 && bytes[3] == 42));
    if (classic) {
        out.exif = exifOfTiff(bytes); // exiv2 does not read BigTIFF
    }

    // The number of colour samples per pixel. 0 marks photometrics that the scanline path cannot
    // interpret, such as palette and YCbCr, and sends them to readRGBA.
    int colour = photometric == PHOTOMETRIC_SEPARATED                                               ? 4
                 : (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) ? 1
                 : photometric == PHOTOMETRIC_RGB                                                   ? 3
                                                                                                    : 0;
    bool alpha = colour > 0 && spp > colour;
    ColourSpace::Model model = colour == 4   ? ColourSpace::Model::cmyk
                               : colour == 1 ? ColourSpace::Model::grey
                                             : ColourSpace::Model::rgb;
    // An embedded profile wins; without one, RGB is taken as untagged sRGB, and grey and CMYK get
    // a generic space.
    auto spaceFor = [&](ColourSpace::Model m) {
        if (!icc.empty()) {
            return ColourSpace::embedded(m, icc);
        }
        if (m == ColourSpace::Model::rgb) {
            return untaggedSRGB();
        }
        return ColourSpace{m, nullptr,
                           m == ColourSpace::Model::grey ? ColourSpace::Standard::genericGrayGamma2_2
                                                         : ColourSpace::Standard::genericCMYK};
    };

    // Scanlines can be copied when samples are interleaved in strips and the depth is one the loop
    // below handles. Depths under 8 bits pass with grey alone, so 4-bit grey is direct and 4-bit
    // RGB is not. Floats must have 16 or 32 bits.
    bool direct = colour > 0 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) &&
                  ((format != SAMPLEFORMAT_IEEEFP && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
                    (bits >= 8 || colour == 1)) ||
                   (format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32))) &&
                  spp <= 5 && spp >= colour;
    if (!direct) {
        // readRGBA delivers RGB whatever the file held, so the model has to follow the result.
        if (model == ColourSpace::Model::cmyk || colour == 0) {
            model = ColourSpace::Model::rgb;
        }
        ColourSpace space = model == ColourSpace::Model::rgb && icc.size() ? ColourSpace::embedded(model, icc)
                                                                           : untaggedSRGB();
        // A CMYK or grey profile does not describe the converted RGB pixels, so it is dropped for
        // sRGB.
        if (photometric == PHOTOMETRIC_SEPARATED || model != ColourSpace::Model::rgb) {
            space = untaggedSRGB();
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            out.nativeBits = 8; // colours come from the 8-bit reading of the colour map
        }
        // From here on messages count, so this must stand after the directory reads and before the
        // first pixel.
        complaints.readingPixels = true;
        out.image = readRGBA(t, int(w), int(h), extraCount > 0, std::move(space));
        // readRGBA may succeed although a codec has only warned and filled in missing data; that
        // refuses the file too.
        if (complaints.first) {
            throw DecodeError("TIFF: " + *complaints.first);
        }
        return out;
    }

    int channels = int(spp);
    // Shallow grey widens to 8 bits, and 32-bit float narrows to 16.
    int outBits = bits <= 8 ? 8 : 16;
    PixelImage img = PixelImage::create(int(w), int(h), channels, outBits, alpha, spaceFor(model));
    tmsize_t lineSize = TIFFScanlineSize(t);
    // Bytes in a packed row, rounded up: 10 pixels of 1-bit grey need (10 + 7) / 8 = 2. The check
    // below keeps the loops from reading past the end of line.
    std::size_t needed = (std::size_t(w) * std::size_t(spp) * bits + 7) / 8;
    if (lineSize <= 0 || std::size_t(lineSize) < needed) {
        throw DecodeError("TIFF: the scanline size is inconsistent");
    }
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    const std::size_t samples = std::size_t(w) * std::size_t(spp);
    const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
    complaints.readingPixels = true;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Rows are read in ascending order, which compressed strips require. A complaint is enough
        // to stop even when the call itself succeeds.
        if (TIFFReadScanline(t, line.data(), y, 0) < 0 || complaints.first) {
            throw DecodeError("TIFF: " + complaints.first.value_or("the image data cannot be decoded"));
        }
        if (bits == 8) {
            // Copies the samples of the image row, not lineSize, which may be larger than the
            // destination row.
            std::memcpy(img.row(int(y)), line.data(), samples);
        } else if (bits == 16 && isFloat) {
            std::uint16_t* d = img.row16(int(y));
            const std::uint16_t* s = reinterpret_cast<const std::uint16_t*>(line.data()); // native order
            for (std::size_t i = 0; i < samples; ++i) {
                d[i] = floatTo16(halfToFloat(s[i]));
            }
        } else if (bits == 16) {
            std::memcpy(img.row(int(y)), line.data(), samples * 2); // libtiff gives native order
        } else if (bits == 32) {
            std::uint16_t* d = img.row16(int(y));
            const float* s = reinterpret_cast<const float*>(line.data());
            for (std::size_t i = 0; i < samples; ++i) {
                // Values outside 0 to 1 are clipped here, so highlights above 1 end at 65535.
                d[i] = floatTo16(s[i]);
            }
        } else {
            // 1, 2 or 4 bits of grey, packed from the most significant bit.
            std::uint8_t* d = img.row(int(y));
            unsigned maxV = (1u << bits) - 1;
            for (std::size_t i = 0; i < samples; ++i) {
                std::size_t bit = i * bits;
                // Takes sample i out of its byte. With 2 bits and i = 5, bit is 10, so it reads
                // byte 1, shifts by 8 - 2 - 2 = 4 and masks with 3. Each row starts on a fresh
                // byte.
                unsigned v = (line[bit / 8] >> (8 - bits - bit % 8)) & maxV;
                // Stretches to the full 8-bit range: 2-bit values 0, 1, 2 and 3 become 0, 85, 170
                // and 255.
                d[i] = std::uint8_t(v * 255 / maxV);
            }
        }
    }
    // The file stores white as 0 and the image expects black there, so the grey sample of each
    // pixel is inverted. Any further sample keeps its value.
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (outBits == 8) {
                    img.row(y)[std::size_t(x) * channels] = std::uint8_t(255 - img.row(y)[std::size_t(x) * channels]);
                } else {
                    img.row16(y)[std::size_t(x) * channels] = std::uint16_t(65535 -
                                                                            img.row16(y)[std::size_t(x) * channels]);
                }
            }
        }
    }
    if (alpha && associated) {
        const int a = channels - 1;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (outBits == 8) {
                    std::uint8_t* p = img.row(y) + std::size_t(x) * channels;
                    for (int c = 0; c < a; ++c) {
                        // The same rounding division as in readRGBA, with 0 for a fully
                        // transparent pixel.
                        p[c] = p[a] ? std::uint8_t(std::min(255u, (p[c] * 255u + p[a] / 2) / p[a])) : 0;
                    }
                } else {
                    std::uint16_t* p = img.row16(y) + std::size_t(x) * channels;
                    for (int c = 0; c < a; ++c) {
                        // Fits in 32 unsigned bits even at the extreme: 65535 × 65535 + 32767 is
                        // just under 2^32. As an example, 16384 at alpha 32768 gives 32768.
                        p[c] = p[a] ? std::uint16_t(std::min(65535u, (p[c] * 65535u + p[a] / 2) / p[a])) : 0;
                    }
                }
            }
        }
    }
    // Extra samples beyond one alpha are dropped by keeping only colour + alpha.
    if (channels > colour + (alpha ? 1 : 0)) {
        // More channels than colours plus one implies that alpha is set, so the new image has an
        // alpha channel.
        PixelImage trimmed = PixelImage::create(img.width(), img.height(), colour + 1, outBits, true,
                                                img.colourSpace());
        int bps = outBits / 8;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                // Copies the leading samples of each pixel: for 16-bit RGB with two extras, 8 of
                // every 10 bytes.
                std::memcpy(trimmed.row(y) + std::size_t(x) * (colour + 1) * bps,
                            img.row(y) + std::size_t(x) * channels * bps, std::size_t(colour + 1) * bps);
            }
        }
        img = std::move(trimmed);
    }
    out.image = std::move(img);
    return out;
}

} // namespace pelorin::engine::decoders
