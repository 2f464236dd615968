/*
 * Generates small image files on disk with the codec libraries, and runs a check in a child
 * process with reduced rights. PNG and JPEG are streamed into a file handle that closes itself,
 * WebP and GIF bytes are complete in memory before writeBytes stores them, and the TIFF and HEIF
 * libraries open the path themselves. Pixel values come from constants or simple arithmetic, so
 * the input to the encoders is the same on each run. The writers share no state and can be called
 * in any order.
 */
#include "FinderFixtures.h"

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelorin::finder::fixtures {

namespace {
// unique_ptr skips its deleter for a null pointer, so fclose is not called when fopen failed.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Throws before a codec is set up, so callers have nothing else to release at that point.
File openWrite(const std::filesystem::path& path) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw std::runtime_error("cannot write " + path.string());
    return f;
}

std::vector<uint8_t> gradient(int width, int height, int channels) {
    std::vector<uint8_t> px(static_cast<std::size_t>(width) * height * channels);
    // The product is cut to one byte and so wraps: index 36 gives 252, index 37 gives 259, stored
    // as 3.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    return px;
}
} // namespace

// The check runs in a forked copy of the process, so what it changes in memory is lost to the
// parent and its answer comes back as the exit status. A status holds 8 bits, and 100 and 101 are
// used here for setup failure and abnormal death, so a check should return small counts. Leaving
// through _exit skips the exit handlers and stream buffers copied from the parent.
int inRestrictedProcess(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it. A child that is not root keeps its identity and goes straight to the check.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status; 101 keeps a crash from looking like zero
    // failures.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Replaces an existing file. The string is written by its length, so zero bytes inside it are
// kept.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void writePng(const std::filesystem::path& path, int width, int height, int bitDepth, int frames) {
    File f = openWrite(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point with a nonzero result. The PNG
    // structures are then freed by hand, while the file handle closes itself as the exception
    // leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png write failed");
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The chunk goes out between the header and the first row, since acTL has to precede the image
    // data. It is just an announcement: no further frames are written.
    if (frames > 0) {
        // The frame count occupies one byte of a four-byte field, so values up to 255 come through
        // intact.
        png_byte actl[8] = {0, 0, 0, static_cast<png_byte>(frames), 0, 0, 0, 0};
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, sizeof actl);
    }
    // A row of width 10 takes 30 bytes at 8 bits and 60 at 16. Filling every byte with the same
    // value makes the byte order of 16-bit samples irrelevant.
    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3 * bytesPerSample, 0x80);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void writeJpeg(const std::filesystem::path& path, int width, int height, int orientation, int quality) {
    File f = openWrite(path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager must be in place before the compressor is created, because creation can
    // already report errors. libjpeg's standard manager ends the process on a fatal error, so
    // there is no failure path below.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f.get());
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. Quality follows,
    // because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (orientation > 0) {
        // "Exif\0\0", a big-endian TIFF header and one IFD entry: Orientation (0x0112, SHORT, 1).
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                      0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
        // libjpeg accepts extra markers between the start of compression and the first scanline,
        // so this cannot move below the loop.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x);
    // The library advances next_scanline itself. The same row is sent each time, so the picture
    // varies from left to right but not from top to bottom.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

void writeTiff(const std::filesystem::path& path, int width, int height, int bitsPerSample, bool floating, int pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    // Writing a directory finishes a page and starts an empty one, so the tags are set again on
    // each pass.
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        // Width 10 at 32 bits needs 10 * 3 * 32 / 8 = 120 bytes. Zero bytes mean black for integer
        // and floating-point samples alike.
        std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3 * bitsPerSample / 8, 0);
        for (int y = 0; y < height; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

void writeWebP(const std::filesystem::path& path, int width, int height, int frames) {
    auto px = gradient(width, height, 3);
    // A single frame takes the plain encoder, which gives a still image without an animation
    // container.
    if (frames <= 1) {
        uint8_t* out = nullptr;
        const size_t size = WebPEncodeRGB(px.data(), width, height, width * 3, 75, &out);
        writeBytes(path, std::string(reinterpret_cast<char*>(out), size));
        // The buffer was allocated by libwebp and has to be released by it, after the bytes have
        // been copied out.
        WebPFree(out);
        return;
    }
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    for (int i = 0; i < frames; ++i) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.width = width;
        pic.height = height;
        WebPPictureImportRGB(&pic, px.data(), width * 3);
        // The import has already copied the pixels, so this affects the next frame. Adding 40 with
        // wrap-around (250 becomes 34) makes neighbouring frames differ, since the encoder may
        // merge identical ones.
        for (auto& v : px) v = static_cast<uint8_t>(v + 40);
        WebPAnimEncoderAdd(enc, &pic, i * 100, &config);
        WebPPictureFree(&pic);
    }
    // Timestamps mark when a frame starts, so a closing call without a picture gives the last one
    // its end. Three frames start at 0, 100 and 200 ms and end at 300.
    WebPAnimEncoderAdd(enc, nullptr, frames * 100, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    writeBytes(path, std::string(reinterpret_cast<const char*>(data.bytes), data.size));
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
}

void writeGif(const std::filesystem::path& path) {
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                        0xFF, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    // The length is passed explicitly because the data contains zero bytes, which would end a C
    // string early.
    writeBytes(path, std::string(reinterpret_cast<const char*>(gif), sizeof gif));
}

// Also returns false when encoding or saving fails, so false does not by itself prove that the
// encoder is missing.
bool writeHeic(const std::filesystem::path& path, int width, int height) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return false;
    }
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are addressed through the stride, which may be larger than width * 3 because of
    // padding. Byte 5 of row 2 gets the value 7.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) plane[y * stride + x] = static_cast<uint8_t>(x + y);
    heif_encoder_set_lossy_quality(encoder, 50);
    // The file is written only if encoding succeeded. The encoded image lives in the context,
    // which therefore is freed last.
    const bool ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
                    heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

} // namespace pelorin::finder::fixtures

// The HEVC encoder behind libheif keeps one allocation for the life of the process; under the
// leak checker of sanitizer builds that is not a fault of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
