#include "engine/encoders/TiffWriter.h"

#include "engine/CHandles.h"
#include "engine/EngineTypes.h"
#include "platform/Dispatch.h"

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pelorin::engine::TiffWriter {

namespace {

void silentHandler(const char*, const char*, va_list) {}

// EXIF tags the standard records only for compressed (JPEG) data: a TIFF's own directory says
// its size and layout.
bool forCompressedFilesOnly(const std::string& key) {
    return key == "Exif.Photo.PixelXDimension" || key == "Exif.Photo.PixelYDimension" ||
           key == "Exif.Photo.ComponentsConfiguration" || key == "Exif.Photo.CompressedBitsPerPixel";
}

// Adds the EXIF block to the written file: IFD0 tags that libtiff did not write and the EXIF
// and GPS IFDs. The image data and the tags already there are kept.
bool addExif(const std::filesystem::path& path, const std::vector<std::uint8_t>& block) {
    try {
        Exiv2::ExifData extra;
        Exiv2::ExifParser::decode(extra, block.data(), static_cast<std::uint32_t>(block.size()));
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get()) return false;
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& d : extra) {
            if (forCompressedFilesOnly(d.key())) continue;
            if (exif.findKey(Exiv2::ExifKey(d.key())) == exif.end()) exif.add(d);
        }
        image->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

struct Resolution {
    float x = 72.0f, y = 72.0f;
    std::uint16_t unit = RESUNIT_INCH;
};

// The resolution the EXIF block states (the source's, when the policy keeps it), else 72 dpi:
// baseline TIFF requires the three tags.
Resolution resolutionOf(const std::optional<std::vector<std::uint8_t>>& block) {
    Resolution r;
    if (!block || block->empty()) return r;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, block->data(), static_cast<std::uint32_t>(block->size()));
        const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
        const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        if (x == exif.end() || y == exif.end()) return r;
        const float xv = x->toFloat(0), yv = y->toFloat(0);
        if (!(std::isfinite(xv) && std::isfinite(yv) && xv > 0 && yv > 0)) return r;
        const long u = unit == exif.end() ? RESUNIT_INCH : unit->toLong(0);
        if (u != RESUNIT_NONE && u != RESUNIT_INCH && u != RESUNIT_CENTIMETER) return r;
        return {xv, yv, static_cast<std::uint16_t>(u)};
    } catch (const Exiv2::AnyError&) {
        return r;
    }
}

// Horizontal differencing of one row in place (TIFF predictor 2): each sample minus the same
// channel's sample of the pixel to its left, in the sample's own width and byte order.
template <class Sample> void differenceRow(std::uint8_t* bytes, std::size_t samples, int channels) {
    Sample* v = reinterpret_cast<Sample*>(bytes);
    for (std::size_t i = samples; i-- > std::size_t(channels);) v[i] = Sample(v[i] - v[i - std::size_t(channels)]);
}

// One strip in TIFF's LZW (compression 5), as libtiff's own encoder writes it and every reader
// takes it: codes from 9 to 12 bits, most significant bit first, a Clear code first and whenever
// the table is full, the wider code one entry early ("early change"), an end-of-information code
// last. LZW is the compression the TIFF standard's baseline and its validators expect (Deflate is
// an extension they flag); with the horizontal predictor it keeps photos compact.
std::vector<std::uint8_t> lzwStrip(const std::uint8_t* data, std::size_t size) {
    constexpr int clearCode = 256, endCode = 257, firstCode = 258, minBits = 9, maxBits = 12;
    constexpr int lastCode = (1 << maxBits) - 1; // 4095: the table is full at lastCode - 1
    constexpr std::size_t tableSize = 9001;      // a prime above 2 × 4096, as libtiff's
    struct Slot {
        std::int32_t key = -1; // (byte << 12) + prefix code
        std::uint16_t code = 0;
    };
    std::vector<Slot> table(tableSize);
    std::vector<std::uint8_t> out;
    out.reserve(size / 2 + 16);
    std::uint32_t pending = 0; // bits not yet written, right-aligned
    int pendingBits = 0;
    int bits = minBits, nextCode = firstCode;
    auto put = [&](int code) {
        pending = (pending << bits) | std::uint32_t(code);
        pendingBits += bits;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            out.push_back(std::uint8_t(pending >> pendingBits));
        }
        pending &= (1u << pendingBits) - 1;
    };
    // After an entry was added: a full table starts again, else the code may need a wider field.
    auto added = [&] {
        if (nextCode == lastCode - 1) {
            put(clearCode);
            std::fill(table.begin(), table.end(), Slot{});
            nextCode = firstCode;
            bits = minBits;
        } else if (nextCode > (1 << bits) - 1) {
            ++bits;
        }
    };

    put(clearCode);
    if (size > 0) {
        int prefix = data[0];
        for (std::size_t i = 1; i < size; ++i) {
            const int byte = data[i];
            const std::int32_t key = (std::int32_t(byte) << maxBits) + prefix;
            std::size_t h = std::size_t((byte << 4) ^ prefix) % tableSize;
            const std::size_t step = h == 0 ? 1 : tableSize - h;
            bool found = false;
            while (table[h].key != -1) {
                if (table[h].key == key) {
                    found = true;
                    break;
                }
                h = h >= step ? h - step : h + tableSize - step;
            }
            if (found) {
                prefix = table[h].code;
                continue;
            }
            put(prefix);
            table[h] = {key, std::uint16_t(nextCode++)};
            prefix = byte;
            added();
        }
        put(prefix);
        ++nextCode;
        if (nextCode == lastCode - 1) {
            put(clearCode);
            bits = minBits;
        } else if (nextCode > (1 << bits) - 1) {
            ++bits;
        }
    }
    put(endCode);
    if (pendingBits > 0) out.push_back(std::uint8_t(pending << (8 - pendingBits)));
    return out;
}

// Writes every strip: rows converted, differenced and LZW-compressed a wave of strips at a time
// across the pool, then handed to libtiff in order as raw strips.
bool writeStrips(TIFF* t, const encoders::EncoderInput& input, const encoders::RowLayout& layout,
                 std::size_t rowBytes) {
    const PixelImage& image = *input.image;
    std::uint32_t rowsPerStrip = 0;
    if (!TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0) return false;
    const int height = image.height();
    const int strips = int((std::uint32_t(height) + rowsPerStrip - 1) / rowsPerStrip);
    auto& pool = platform::ThreadPool::shared();
    const int wave = int(std::max(1u, pool.size())) * 4;
    const std::size_t samples = std::size_t(image.width()) * std::size_t(layout.channels);
    for (int first = 0; first < strips; first += wave) {
        const int count = std::min(wave, strips - first);
        std::vector<std::vector<std::uint8_t>> done(static_cast<std::size_t>(count));
        pool.parallelFor(std::size_t(count), [&](std::size_t i) {
            const int strip = first + int(i);
            const int top = strip * int(rowsPerStrip), rows = std::min(int(rowsPerStrip), height - top);
            std::vector<std::uint8_t> raw(rowBytes * std::size_t(rows));
            for (int r = 0; r < rows; ++r) {
                std::uint8_t* row = raw.data() + rowBytes * std::size_t(r);
                encoders::convertRow(image, top + r, layout, row);
                if (layout.bits == 16) differenceRow<std::uint16_t>(row, samples, layout.channels);
                else differenceRow<std::uint8_t>(row, samples, layout.channels);
            }
            done[i] = lzwStrip(raw.data(), raw.size());
        });
        for (int i = 0; i < count; ++i) {
            auto& bytes = done[std::size_t(i)];
            if (TIFFWriteRawStrip(t, std::uint32_t(first + i), bytes.data(), tmsize_t(bytes.size())) < 0) return false;
            bytes = {};
        }
        encoders::reportProgress(input, double(first + count) / strips);
    }
    return true;
}

} // namespace

encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path) {
    if (!input.image || input.image->empty()) throw EngineError::encode(path);
    const PixelImage& image = *input.image;
    const encoders::RowLayout layout = encoders::naturalLayout(image, /*keepAlpha=*/true);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(layout.channels) *
                                 static_cast<std::size_t>(layout.bits / 8);
    std::vector<std::uint8_t> row(rowBytes);
    encoders::convertRow(image, 0, layout, row.data());

    const Resolution resolution = resolutionOf(input.exif);
    TIFFSetErrorHandler(silentHandler);
    TIFFSetWarningHandler(silentHandler);
    // Classic TIFF offsets are 32-bit; big images go to BigTIFF.
    const bool big = static_cast<double>(rowBytes) * image.height() > 3.5e9;
    {
        tiff::File tif(TIFFOpen(path.c_str(), big ? "w8" : "w"));
        if (!tif) throw EngineError::encode(path);
        TIFF* t = tif.get();
        const bool alpha = layout.channels == 2 || layout.channels == 4;
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width())) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height())) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits)) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.channels)) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                               layout.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
                  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                  TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution.x) &&
                  TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution.y) &&
                  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, resolution.unit) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (ok && alpha) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (ok && input.icc && !input.icc->empty())
            ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(input.icc->size()), input.icc->data());
        if (ok && input.xmp && !input.xmp->empty())
            ok = TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(input.xmp->size()), input.xmp->data());
        if (ok && input.iptc && !input.iptc->empty()) // libtiff 4 counts this tag in bytes
            ok = TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(input.iptc->size()),
                              input.iptc->data());
        if (!ok) throw EngineError::encode(path);
        // Strips compress independently: in parallel, written in order.
        if (!writeStrips(t, input, layout, rowBytes)) throw EngineError::encode(path);
        if (!TIFFWriteDirectory(t)) throw EngineError::encode(path);
    }
    // exiv2 cannot edit BigTIFF; such files (never reached within the pixel caps) go without EXIF.
    if (!big && input.exif && !input.exif->empty() && !addExif(path, *input.exif)) throw EngineError::encode(path);

    encoders::EncoderResult result;
    result.bitDepthWritten = layout.bits;
    result.library = libraryVersion();
    result.iccEmbedded = input.icc && !input.icc->empty();
    return result;
}

std::string libraryVersion() {
    // TIFFGetVersion() is "LIBTIFF, Version 4.5.0\nCopyright …".
    std::string v = TIFFGetVersion();
    const auto at = v.find("Version ");
    if (at == std::string::npos) return "libtiff";
    v = v.substr(at + 8);
    return "libtiff " + v.substr(0, v.find_first_of("\n "));
}

} // namespace pelorin::engine::TiffWriter
