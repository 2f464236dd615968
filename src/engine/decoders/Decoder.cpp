// Container recognition and dispatch.
#include "engine/decoders/Decoder.h"
#include "engine/decoders/AreaReduction.h"

#include <cstring>

namespace pelorin::engine::decoders {

namespace {
// The size is tested first, so a file too short for the signature doesn't match and nothing past
// its end is read.
bool startsWith(std::span<const std::uint8_t> b, std::size_t at, const char* s) {
    std::size_t n = std::strlen(s);
    return b.size() >= at + n && std::memcmp(b.data() + at, s, n) == 0;
}
} // namespace

Container sniff(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return Container::jpeg;
    }
    if (startsWith(b, 0, "\x89PNG\r\n\x1a\n")) {
        return Container::png;
    }
    if (startsWith(b, 0, "II*\0") || startsWith(b, 0, "MM\0*") || startsWith(b, 0, "II+\0") ||
        startsWith(b, 0, "MM\0+")) {
        return Container::tiff;
    }
    // Bytes 4 to 7 hold the RIFF size, which varies; the tag at 8 tells WebP from other RIFF files
    // such as WAV.
    if (startsWith(b, 0, "RIFF") && startsWith(b, 8, "WEBP")) {
        return Container::webp;
    }
    if (startsWith(b, 0, "GIF87a") || startsWith(b, 0, "GIF89a")) {
        return Container::gif;
    }
    // An ISO media file opens with a box size, then "ftyp", then the major brand at byte 8, hence
    // the 12 bytes. Compatible brands further on are not looked at.
    if (startsWith(b, 4, "ftyp") && b.size() >= 12) {
        static const char* brands[] = {"heic", "heix", "heim", "heis", "hevc",  // brands, not a wire name
                                       "hevx", "mif1", "msf1", "avif", "avis"}; // not a wire name
        for (const char* brand : brands) {
            if (startsWith(b, 8, brand)) {
                return Container::heif;
            }
        }
    }
    return Container::unknown;
}

void checkSize(long long width, long long height, const Limits& limits) {
    if (width <= 0 || height <= 0) {
        throw DecodeError("the image has no pixels");
    }
    // Both sides are positive by now. A product that `checkedProduct` cannot give counts as too
    // large, while one equal to the limit passes.
    auto pixels = checkedProduct(width, height, 1);
    if (!pixels || *pixels > limits.maxPixels) throw DecodeTooLarge(width, height);
}

std::optional<std::vector<std::uint8_t>> exifPayload(const std::uint8_t* data, std::size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    // Eight bytes are the length of a TIFF header; testing that first also keeps the byte-order
    // reads inside the block. A block that was just the prefix has size 0 here and gives nothing.
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data, data + size);
}

Decoded decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
    switch (sniff(bytes)) {
    case Container::jpeg: return decodeJpeg(bytes, limits);
    case Container::png: return decodePng(bytes, limits);
    case Container::tiff: return decodeTiff(bytes, limits);
    case Container::webp: return decodeWebP(bytes, limits);
    case Container::heif: return decodeHeif(bytes, limits);
    case Container::gif: {
        // A GIF is not an error: the result has frameCount 0 and no image, so callers must test
        // `image` before using it.
        Decoded d;
        d.container = Container::gif;
        return d;
    }
    case Container::unknown: break;
    }
    throw DecodeError("not an image this program reads");
}

Decoded decodeReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits) {
    switch (sniff(bytes)) {
    case Container::jpeg: return decodeJpegReduced(bytes, width, height, limits);
    case Container::png: return decodePngReduced(bytes, width, height, limits);
    default: break;
    }
    Decoded decoded = decode(bytes, limits);
    if (decoded.image) {
        const PixelImage& image = *decoded.image;
        // Each side is limited on its own, so proportions are the caller's concern: 4000 × 3000
        // asked for as 1000 × 0 becomes 1000 × 3000.
        const int w = reducedSide(image.width(), width), h = reducedSide(image.height(), height);
        // `image` refers into `decoded`, and the reduction is complete before the assignment
        // replaces what it read. The metadata in `decoded` stays as it was.
        if (w < image.width() || h < image.height()) decoded.image = AreaReduction::reduce(image, w, h);
    }
    return decoded;
}

} // namespace pelorin::engine::decoders
