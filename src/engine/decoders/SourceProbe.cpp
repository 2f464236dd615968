/*
 * Finds a file's size, depth, orientation and number of images from its header, without decoding
 * pixels. readHeader opens the file, tells the format by its leading bytes and, except for GIF,
 * passes it to that format's reader, which fills a common Header. Its outcome separates a file
 * that is no image from a damaged one. probe then applies the rules on top: one image, a size that
 * fits an int, the quarter turn and the accepted depths. storedSize takes the same Header but
 * returns the size unturned.
 */
#include "engine/decoders/SourceProbe.h"

#include "engine/CHandles.h"
#include "engine/ResampleEngine.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelorin::engine {
namespace fs = std::filesystem;

namespace {

// What the header of image 0 says, before orientation and depth rules are applied.
struct Header {
    // Wider than int because PNG and TIFF sizes are unsigned 32-bit or close to it; probe checks
    // the range before it narrows them.
    long long pixelWidth = 0;
    long long pixelHeight = 0;
    int depth = 8;
    bool isFloat = false;
    std::optional<std::uint32_t> orientation;
    long long imageCount = 1;
    bool setUp = true; // image 0 could be prepared for decoding
};

enum class Kind { unknown, jpeg, png, gif, tiff, webp, heif };

// Each test checks n before it compares, so a file shorter than a signature falls through to the
// next test and in the end to unknown.
Kind kindOf(const unsigned char* b, std::size_t n) {
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Kind::jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::png;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return Kind::gif;
    // Both byte orders of two variants: '*' is 42, classic TIFF, and '+' is 43, BigTIFF.
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                   std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return Kind::tiff;
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is not compared.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return Kind::webp;
    // MP4 and other ISO media files also have "ftyp" at offset 4, so libheif is asked about the
    // brand. A brand it merely may support still counts as HEIF, and readHeifHeader settles it.
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0 &&
        heif_check_filetype(b, static_cast<int>(n)) != heif_filetype_no)
        return Kind::heif;
    return Kind::unknown;
}

// --- JPEG: markers up to the first scan; no pixel is decoded.

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and jpegErrorExit casts it
    // to the whole struct to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, since it would carry on with a broken state;
// the jump goes back to readJpegHeader.
void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpegSilence(j_common_ptr, int) {}

// Kept free of objects with destructors: longjmp leaves it on a header error.
bool readJpegHeader(std::FILE* file, Header& h) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    // jpeg_std_error fills in every handler, so the two replacements must come after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilence;
    // Set before the first libjpeg call that can fail, as a jump to an unset buffer is undefined.
    // An error lands here with a non-zero value and releases the decompressor.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // TRUE makes a file with tables but no image an error instead of a success without a size.
    jpeg_read_header(&cinfo, TRUE);
    h.pixelWidth = cinfo.image_width;
    h.pixelHeight = cinfo.image_height;
    h.depth = cinfo.data_precision;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// --- PNG: the chunks before the image data (IHDR, and acTL for animated files).

struct PngError {
    std::jmp_buf jump;
};
// libpng must not get control back from its error handler. The error pointer is the PngError given
// to png_create_read_struct.
void pngErrorExit(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngError*>(png_get_error_ptr(png))->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// As with JPEG, the function holds no objects with destructors, because an error leaves by longjmp
// and would skip them.
bool readPngHeader(std::FILE* file, Header& h) {
    PngError err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngErrorExit, pngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // png and info got their values before this point and do not change until they are destroyed,
    // so they are still defined after a jump.
    if (setjmp(err.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // The header may declare any size PNG allows; whether it can be enlarged is decided later.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // libpng takes names as five bytes each, four letters and a zero. Unless asked to keep it,
    // libpng drops a chunk it does not know, and the frame count would be lost.
    static const png_byte actl[] = {'a', 'c', 'T', 'L', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, actl, 1);
    // Stops at the first IDAT, which is enough because an animated file must have its acTL before
    // it.
    png_read_info(png, info);
    h.pixelWidth = png_get_image_width(png, info);
    h.pixelHeight = png_get_image_height(png, info);
    h.depth = png_get_bit_depth(png, info);
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        // The size test covers the four bytes read below; a shorter chunk leaves the count at 1.
        if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 4) {
            const png_byte* d = chunks[i].data;
            // Big-endian frame count: 00 00 00 03 gives 3. The first byte is widened before the
            // shift so that a high bit cannot make the number negative.
            h.imageCount = (static_cast<long long>(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// --- TIFF: the first directory, and how many there are.

int tiffSilence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Takes the path because libtiff opens the file itself. The silent handlers belong to this open
// alone and leave the process-wide ones as they are.
bool readTiffHeader(const fs::path& path, Header& h) {
    tiff::OpenOptions options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffSilence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffSilence, nullptr);
    // "m": no memory mapping; "h": only the header is read on open (the first directory follows).
    tiff::File tif(TIFFOpenExt(path.c_str(), "rm", options.get()));
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, compression = 1;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return false;
    // The Defaulted calls supply the TIFF default for an absent tag, for example 1 bit per sample.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    h.pixelWidth = width;
    h.pixelHeight = height;
    h.depth = bits;
    h.isFloat = sampleFormat == SAMPLEFORMAT_IEEEFP;
    // Read without a default, so an absent tag leaves the field empty; probe then takes 1, as it
    // asks exiv2 for JPEG, PNG and WebP but not for TIFF.
    if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation)) h.orientation = orientation;
    // The header can be read although this libtiff lacks the codec for the pixels. probe reports
    // such a file as unreadable, while storedSize still gives its size.
    h.setUp = TIFFIsCODECConfigured(compression) != 0;
    h.imageCount = TIFFNumberOfDirectories(tif.get());
    return true;
}

// --- WebP: the container's features; frames are counted only for animated files.

std::optional<std::vector<uint8_t>> readPrefix(std::FILE* file, std::size_t limit) {
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> buf;
    std::rewind(file);
    while (bytes.size() < limit) {
        const std::size_t want = std::min(buf.size(), limit - bytes.size());
        const std::size_t got = std::fread(buf.data(), 1, want, file);
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<long>(got));
        // fread comes up short both at the end and on an error, and ferror tells them apart.
        if (got < want) {
            if (std::ferror(file)) return std::nullopt;
            break;
        }
    }
    return bytes;
}

bool readWebPHeader(std::FILE* file, Header& h) {
    auto head = readPrefix(file, 65536);
    if (!head) return false;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head->data(), head->size(), &features) != VP8_STATUS_OK) return false;
    h.pixelWidth = features.width;
    h.pixelHeight = features.height;
    h.depth = 8;
    if (!features.has_animation) return true;
    // Only "one frame or more than one" matters, so the file is read in growing pieces until a
    // second frame shows up or the whole file has been parsed.
    for (std::size_t limit = 1u << 20;; limit *= 4) {
        auto bytes = readPrefix(file, limit);
        if (!bytes) return false;
        // A file of exactly limit bytes does not count as whole yet; unless the demuxer is done,
        // one more round finds its end.
        const bool whole = bytes->size() < limit;
        WebPData data{bytes->data(), bytes->size()};
        WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
        // The demuxer points into bytes instead of copying them. It is declared later and so
        // destroyed first, before the buffer goes.
        webp::Demuxer demux(WebPDemuxPartial(&data, &state));
        if (!demux || state == WEBP_DEMUX_PARSE_ERROR) return false;
        const auto frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        h.pixelWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        h.pixelHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        // The count can be 0 when the whole file holds no frame, and probe reports that as no
        // image.
        if (frames > 1 || state == WEBP_DEMUX_DONE || whole) {
            h.imageCount = frames;
            return true;
        }
    }
}

// --- HEIF and AVIF: the primary image's handle. libheif applies rotation and mirroring when it
// decodes, so the handle's size is the displayed size and the orientation stays 1.

bool readHeifHeader(const fs::path& path, Header& h) {
    heif::Context ctx(heif_context_alloc());
    if (!ctx) return false;
    if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) return false;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || raw == nullptr) return false;
    // Owns the raw handle from here on and, being declared after ctx, is released before the
    // context.
    heif::ImageHandle handle(raw);
    h.imageCount = heif_context_get_number_of_top_level_images(ctx.get());
    h.pixelWidth = heif_image_handle_get_width(handle.get());
    h.pixelHeight = heif_image_handle_get_height(handle.get());
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    // libheif gives a negative number when the depth is undefined; 8 is used then.
    h.depth = bits > 0 ? bits : 8;
    h.orientation = 1;
    return true;
}

// EXIF orientation through exiv2; nothing when absent or unreadable.
std::optional<std::uint32_t> exifOrientation(const fs::path& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() < 1) return std::nullopt;
        const long v = it->toLong(0);
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    } catch (...) {
        return std::nullopt;
    }
}

SourceProbe noImage() {
    SourceProbe p;
    p.notAnImage = true;
    return p;
}

// A default SourceProbe: neither readable nor marked notAnImage, which is how it differs from
// noImage.
SourceProbe unreadable() { return SourceProbe{}; }

// The header of a file's first image, read without the rest of the file.
struct HeaderRead {
    // gif means recognised by signature with header left unfilled; with header as the outcome, the
    // reader succeeded and the fields hold.
    enum class Outcome { notAnImage, unreadable, gif, header };
    // The starting value is the answer for the early returns in readHeader, which mostly leave it
    // untouched.
    Outcome outcome = Outcome::notAnImage;
    Kind kind = Kind::unknown;
    Header header;
};

HeaderRead readHeader(const fs::path& path) {
    using Outcome = HeaderRead::Outcome;
    HeaderRead read;
    // Without O_NONBLOCK, opening a named pipe with no writer would hang. The flag is cleared
    // again once the file is known to be a regular one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A file that exists but may not be read is reported as unreadable, not as "not an image".
        if (errno == EACCES || errno == EPERM) read.outcome = Outcome::unreadable;
        return read;
    }
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read. Directories, pipes and devices end here as not an image.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return read;
    }
    // On success the stream owns the descriptor and closes it; on failure it is still ours to
    // close.
    CFile file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return read;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    unsigned char sig[64] = {};
    const std::size_t n = std::fread(sig, 1, sizeof sig, file.get());
    read.kind = kindOf(sig, n);
    if (read.kind == Kind::unknown) return read;
    if (read.kind == Kind::gif) {
        read.outcome = Outcome::gif;
        return read;
    }

    // The readers expect the signature too, so they start from byte 0 again. The TIFF and HEIF
    // readers go by path and do not use this stream.
    std::rewind(file.get());
    bool ok = false;
    switch (read.kind) {
    case Kind::jpeg: ok = readJpegHeader(file.get(), read.header); break;
    case Kind::png: ok = readPngHeader(file.get(), read.header); break;
    case Kind::tiff: ok = readTiffHeader(path, read.header); break;
    case Kind::webp: ok = readWebPHeader(file.get(), read.header); break;
    case Kind::heif: ok = readHeifHeader(path, read.header); break;
    default: break;
    }
    // A recognised signature whose header cannot be read: a damaged image, not a stranger.
    read.outcome = ok ? Outcome::header : Outcome::unreadable;
    return read;
}

} // namespace

std::optional<std::pair<long long, long long>> SourceProbe::storedSize(const fs::path& path) {
    const HeaderRead read = readHeader(path);
    const Header& h = read.header;
    // GIF has its own outcome and so gives nothing. Unlike probe, this sets no upper limit on the
    // size.
    if (read.outcome != HeaderRead::Outcome::header || h.imageCount != 1 || h.pixelWidth < 1 || h.pixelHeight < 1)
        return std::nullopt;
    return std::pair{h.pixelWidth, h.pixelHeight};
}

SourceProbe SourceProbe::probe(const fs::path& path) {
    const HeaderRead read = readHeader(path);
    switch (read.outcome) {
    case HeaderRead::Outcome::notAnImage: return noImage();
    case HeaderRead::Outcome::unreadable: return unreadable();
    // Readable but not supported: supportedFormat stays false and the size stays 0, as for a file
    // with several images.
    case HeaderRead::Outcome::gif: {
        SourceProbe gif;
        gif.readable = true;
        return gif;
    }
    case HeaderRead::Outcome::header: break;
    }
    const Kind kind = read.kind;
    Header h = read.header;
    SourceProbe result;
    // A count of 0 comes from a container that names no image; it is kept apart from more than
    // one, which is readable but refused.
    if (h.imageCount < 1) return noImage();
    if (h.imageCount > 1) {
        result.readable = true;
        return result;
    }
    // The upper bounds must hold before the casts to int below.
    if (h.pixelWidth < 1 || h.pixelHeight < 1 || h.pixelWidth > std::numeric_limits<int>::max() ||
        h.pixelHeight > std::numeric_limits<int>::max() || !h.setUp)
        return unreadable();

    if (!h.orientation && (kind == Kind::jpeg || kind == Kind::png || kind == Kind::webp))
        h.orientation = exifOrientation(path);
    const std::uint32_t orientation = h.orientation.value_or(1);
    // Orientations 5 to 8 include a quarter turn, so width and height trade places: 4000 × 3000
    // stored with orientation 6 is shown as 3000 × 4000.
    const bool quarterTurn = orientation >= 5 && orientation <= 8;
    result.width = static_cast<int>(quarterTurn ? h.pixelHeight : h.pixelWidth);
    result.height = static_cast<int>(quarterTurn ? h.pixelWidth : h.pixelHeight);
    result.orientation = orientation;
    result.readable = true;
    // An unaccepted depth does not make the file unreadable: size and orientation stay filled, and
    // supportedFormat alone says no.
    if (const auto depth = engine::ResampleEngine::normalizedDepth(h.depth, h.isFloat)) {
        result.bitDepth = *depth;
        result.supportedFormat = true;
    } else {
        result.bitDepth = 8;
        result.supportedFormat = false;
    }
    return result;
}

} // namespace pelorin::engine
