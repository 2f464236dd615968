// PNG through libpng: 1/2/4/8/16-bit grey, palette (with tRNS), RGB and alpha; ICC (iCCP),
// EXIF (eXIf) and XMP (iTXt "XML:com.adobe.xmp"). Animated PNGs count their frames (acTL).
#include <png.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/CHandles.h"
#include "engine/decoders/AreaReduction.h"
#include "engine/decoders/Decoder.h"
#include "engine/decoders/PngImageData.h"

namespace pelorin::engine::decoders {

namespace {

// Carries libpng's error text from pngError, across libpng's own calls, to the catch in
// decodePngImage, which turns it into a DecodeError.
struct PngFailure {
    std::string message;
};

// libpng requires that its error handler never returns; throwing meets that and unwinds to
// decodePngImage. A null message becomes "error", since a std::string must not be built from null.
[[noreturn]] void pngError(png_structp, png_const_charp message) { throw PngFailure{message ? message : "error"}; }
// Warnings are dropped, so a file that only draws warnings still decodes.
void pngWarning(png_structp, png_const_charp) {}

// State shared by the two libpng callbacks and decodePngImage. Besides feeding readData, `at`
// later tells where the first IDAT chunk starts.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    int frames = 1;
};

void readData(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // `at` never passes the end, so the subtraction cannot wrap. png_error does not return, so the
    // copy below runs only when all the bytes are there.
    if (length > r->bytes.size() - r->at) {
        png_error(png, "the PNG data ends early");
    }
    std::memcpy(out, r->bytes.data() + r->at, length);
    r->at += length;
}

int readChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* r = static_cast<Reader*>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, "acTL", 4) == 0 && chunk->size >= 8) {
        const png_byte* d = chunk->data;
        // The count is big-endian: 00 00 00 0C gives 12. Zero, or a value from 0x80000000 up,
        // which turns negative as an int, is raised to 1 below.
        r->frames = int((unsigned(d[0]) << 24) | (unsigned(d[1]) << 16) | (unsigned(d[2]) << 8) | d[3]);
        if (r->frames < 1) {
            r->frames = 1;
        }
    }
    // A positive result tells libpng that the chunk has been dealt with, so it is not stored.
    return 1;
}

// Bytes of one unpacked row, without PNG's filter byte: 100 pixels of 16-bit RGBA take 100 × 8 =
// 800. Widening before the multiplication keeps it out of int range.
std::size_t rowBytesOf(const PngImageData::Layout& layout) {
    return std::size_t(layout.width) * std::size_t(layout.bytesPerPixel);
}

// Image 0, or with `reduceWidth` set that image area-averaged to reduceWidth × reduceHeight, its
// rows passed on as they are read, never held whole (an interlaced file is read whole first).
Decoded decodePngImage(std::span<const std::uint8_t> bytes, const Limits& limits, int reduceWidth, int reduceHeight) {
    Decoded out;
    out.container = Container::png;
    Reader reader{bytes, 0, 1};
    png::ReadStruct h;
    try {
        h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (!h.png) {
            throw DecodeError("PNG: out of memory");
        }
        h.info = png_create_info_struct(h.png);
        if (!h.info) {
            throw DecodeError("PNG: out of memory");
        }
        png_set_read_fn(h.png, &reader, readData);
        // libpng itself refuses a side above 1,048,576 pixels while reading the header, before
        // checkSize applies the caller's limits.
        png_set_user_limits(h.png, 1u << 20, 1u << 20);
        png_set_chunk_malloc_max(h.png, 64u << 20);
        // libpng takes chunk names as five-byte entries, four letters and a zero; the 1 below
        // counts entries, not bytes.
        static const png_byte actl[] = {'a', 'c', 'T', 'L', 0};
        png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_ALWAYS, actl, 1);
        png_set_read_user_chunk_fn(h.png, &reader, readChunk);
        png_read_info(h.png, h.info);
        out.frameCount = reader.frames;
        // An animated file returns here with just its container and frame count set: no image, no
        // metadata and no size check.
        if (out.frameCount != 1) {
            return out;
        }

        png_uint_32 w = 0, hgt = 0;
        int depth = 0, colourType = 0, interlace = 0;
        png_get_IHDR(h.png, h.info, &w, &hgt, &depth, &colourType, &interlace, nullptr, nullptr);
        checkSize(w, hgt, limits);
        // Palette entries are 8-bit colours however narrow the indices are. Grey keeps its stored
        // depth, so a 2-bit file reports 2 although its samples are expanded to 8.
        out.nativeBits = colourType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;

        std::vector<std::uint8_t> icc;
        {
            png_charp name = nullptr;
            int compression = 0;
            png_bytep profile = nullptr;
            png_uint_32 length = 0;
            if (png_get_iCCP(h.png, h.info, &name, &compression, &profile, &length) && profile && length) {
                icc.assign(profile, profile + length);
            }
        }
        // The palette type has the colour bit set too, so a palette image counts as RGB here.
        bool grey = !(colourType & PNG_COLOR_MASK_COLOR);
        bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(h.png);
        }
        if (grey && depth < 8) {
            png_set_expand_gray_1_2_4_to_8(h.png);
        }
        // Transparency adds a channel (grey 1 to 2, RGB 3 to 4); `alpha` must follow, or the
        // channel check below would refuse the file.
        if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(h.png);
            alpha = true;
        }
        if (depth == 16) {
            png_set_swap(h.png); // native little-endian samples
        }
        if (interlace != PNG_INTERLACE_NONE) {
            png_set_interlace_handling(h.png);
        }
        // The transformations must all be requested before this call; after it the getters
        // describe the converted rows, not the stored ones.
        png_read_update_info(h.png, h.info);
        int channels = png_get_channels(h.png, h.info);
        int bits = png_get_bit_depth(h.png, h.info);
        // The buffers below are sized from these values. A palette file with tRNS, for example,
        // must arrive as 3 + 1 = 4 channels of 8 bits.
        if ((bits != 8 && bits != 16) || channels != (grey ? 1 : 3) + (alpha ? 1 : 0)) {
            throw DecodeError("PNG: unexpected sample layout");
        }
        ColourSpace::Model model = grey ? ColourSpace::Model::grey : ColourSpace::Model::rgb;
        ColourSpace space = !icc.empty() ? ColourSpace::embedded(model, std::move(icc))
                            : grey       ? ColourSpace{model, nullptr, ColourSpace::Standard::genericGrayGamma2_2}
                                         : untaggedSRGB();
        // png_read_info stops after the first IDAT chunk's length and name.
        const bool plain = interlace == PNG_INTERLACE_NONE && colourType != PNG_COLOR_TYPE_PALETTE &&
                           (depth == 8 || depth == 16) && !png_get_valid(h.png, h.info, PNG_INFO_tRNS) &&
                           reader.at >= 8 && std::memcmp(bytes.data() + reader.at - 4, "IDAT", 4) == 0;
        const PngImageData::Layout layout{.width = int(w),
                                          .height = int(hgt),
                                          .bitDepth = bits,
                                          .bytesPerPixel = channels * bits / 8};
        const int wantWidth = reducedSide(int(w), reduceWidth), wantHeight = reducedSide(int(hgt), reduceHeight);
        const bool reducing = reduceWidth > 0 && (wantWidth < int(w) || wantHeight < int(hgt));
        std::optional<PixelImage> reduced;
        if (reducing && interlace == PNG_INTERLACE_NONE) {
            // Can be called twice, so `space` is passed without being moved from.
            const auto fresh = [&] {
                return AreaReduction(int(w), int(hgt), wantWidth, wantHeight, channels, bits, alpha, space);
            };
            // Our own exports inflate across the pool, a wave of rows at a time: read row by row, one
            // zlib stream was most of the time the text check took to read an export back.
            AreaReduction reduction = fresh();
            // The row index is ignored because waves arrive in order from the top, as the
            // averaging needs.
            const auto take = [&](int, int count, const std::uint8_t* rows) {
                for (int k = 0; k < count; ++k) reduction.add(rows + std::size_t(k) * rowBytesOf(layout));
            };
            // Stepping back 8 bytes gives the start of the first IDAT chunk: with only IHDR before
            // it, `at` is 41 and the chunk starts at 33.
            if (!plain || !PngImageData::readInWaves(bytes, reader.at - 8, layout, take)) {
                // A failed wave read may already have added rows, so the averaging starts afresh.
                // The wave reader works on `bytes` directly, leaving libpng's position untouched,
                // so png_read_row still begins at row 0.
                reduction = fresh();
                std::vector<std::uint8_t> row(rowBytesOf(layout));
                for (png_uint_32 y = 0; y < hgt; ++y) {
                    png_read_row(h.png, row.data(), nullptr);
                    reduction.add(row.data());
                }
                png_read_end(h.png, h.info);
            }
            reduced = reduction.finish();
        }
        PixelImage img = reduced ? std::move(*reduced)
                                 : PixelImage::create(int(w), int(hgt), channels, bits, alpha, std::move(space));
        // Stays empty when the image is already reduced. Otherwise it points into `img`, which
        // must not be replaced until the rows are read.
        std::vector<png_bytep> rows(reduced ? 0 : hgt);
        for (std::size_t y = 0; y < rows.size(); ++y) {
            rows[y] = img.row(int(y));
        }
        if (!reduced && (!plain || !PngImageData::readParallel(bytes, reader.at - 8, layout,
                                                               [&](int y) { return rows[std::size_t(y)]; }))) {
            png_read_image(h.png, rows.data());
            // EXIF and XMP may follow the image data (read in parallel, the image data is followed
            // by IEND alone).
            png_read_end(h.png, h.info);
        }
#ifdef PNG_eXIf_SUPPORTED
        {
            png_uint_32 n = 0;
            png_bytep exif = nullptr;
            if (png_get_eXIf_1(h.png, h.info, &n, &exif) && exif && n) {
                out.exif = exifPayload(exif, n);
            }
        }
#endif
        {
            png_textp text = nullptr;
            int count = 0;
            if (png_get_text(h.png, h.info, &text, &count) > 0) {
                for (int i = 0; i < count; ++i) {
                    if (text[i].key && std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0 && text[i].text) {
                        // libpng fills itxt_length for iTXt entries and text_length for the other
                        // text kinds, leaving the unused one zero.
                        std::size_t len = text[i].itxt_length ? text[i].itxt_length : text[i].text_length;
                        out.xmp = std::string(text[i].text, len);
                    }
                }
            }
        }

        // Only interlaced files get here: their rows are complete only after the last pass, so the
        // full image is averaged afterwards.
        if (reducing && !reduced) {
            img = AreaReduction::reduce(img, wantWidth, wantHeight);
        }
        out.image = std::move(img);
    } catch (const PngFailure& f) {
        throw DecodeError("PNG: " + f.message);
    }
    return out;
}

} // namespace

// A zero width switches reduction off.
Decoded decodePng(std::span<const std::uint8_t> bytes, const Limits& limits) {
    return decodePngImage(bytes, limits, 0, 0);
}

// If neither side would shrink, or the width is not positive, the image comes back at full size.
Decoded decodePngReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits) {
    return decodePngImage(bytes, limits, width, height);
}

} // namespace pelorin::engine::decoders
