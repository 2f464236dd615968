/*
 * Writes image files in several formats for tests, and runs test code with fewer rights or with
 * mounts of its own. Apart from writeGif, the writers take their samples from pixelsOf(), which
 * gives 16-bit RGB from a scaled photo or a computed gradient; the 8-bit formats keep the high
 * byte. A failure to write throws, while writeHeic() returns false when libheif refuses. The
 * process helpers work in a child, so that dropped rights and new mounts do not touch the caller.
 * The mount functions act on the calling process's namespace and need the right to mount, which
 * inMountNamespace() arranges.
 */
#include "testkit/TestImages.h"

#include "testkit/Process.h"

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

namespace pelorin::testkit {
namespace fs = std::filesystem;

namespace {

// The folder python3-skimage installs its sample data into on Debian. A plain string, so tests may
// name a sample photo in their own static initialisers.
constexpr const char* sampleFolder = "/usr/lib/python3/dist-packages/skimage/data";

// unique_ptr skips its deleter for a null pointer, so fclose does not see the result of a failed
// fopen.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openWrite(const fs::path& path) {
    // A bare file name has an empty parent path, which names no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw std::runtime_error("cannot write " + path.string());
    return f;
}

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
    File f = openWrite(path);
    if (std::fwrite(data, 1, size, f.get()) != size) throw std::runtime_error("cannot write " + path.string());
}

// Interleaved RGB samples scaled to 0 … 65535, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    // Holds width × height × 3 values; sample c of pixel (x, y) is at (y × width + x) × 3 + c.
    std::vector<std::uint16_t> rgb;

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(rgb.size());
        // Undoes the scaling by 257 exactly: an 8-bit 200 is held as 51400, and 51400 >> 8 is 200
        // again.
        for (std::size_t i = 0; i < rgb.size(); ++i) out[i] = static_cast<std::uint8_t>(rgb[i] >> 8);
        return out;
    }
};

// The photo at `from` (any PNG, read as 8-bit RGB) scaled by averaging each output pixel's area.
Pixels scaledPhoto(const fs::path& from, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, from.c_str())) throw std::runtime_error("cannot read " + from.string());
    // Chosen before PNG_IMAGE_SIZE, which computes the buffer size from it; libpng converts
    // whatever the file holds to this format.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> source(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, source.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + from.string());
    }
    const int sw = static_cast<int>(image.width);
    const int sh = static_cast<int>(image.height);
    Pixels out{width, height, std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // The source rows y0 up to but not including y1 make one output row: 5 rows scaled to 2
        // give 0–2 and 2–5. When enlarging, the range can come out empty (2 rows to 4: row 0 gives
        // 0–0), so max() keeps at least one row and n below stays above 0.
        const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            for (int c = 0; c < 3; ++c) {
                long sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx) sum += source[(static_cast<std::size_t>(sy) * sw + sx) * 3 + c];
                const long n = static_cast<long>(y1 - y0) * (x1 - x0);
                // Adding n / 2 rounds the mean to nearest, and 257 stretches 255 to 65535. Samples
                // 10, 11, 11, 11 sum to 43, (43 + 2) / 4 is 11, and 2827 is stored.
                out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint16_t>((sum + n / 2) /
                                                                                                        n * 257);
            }
        }
    }
    return out;
}

Pixels pixelsOf(const ImageFixture& fixture) {
    if (fixture.width < 1 || fixture.height < 1) throw std::invalid_argument("an image needs at least one pixel");
    // A photo takes the place of the gradient, and the fixture's tone then has no effect.
    if (!fixture.from.empty()) return scaledPhoto(fixture.from, fixture.width, fixture.height);
    Pixels out{fixture.width, fixture.height,
               std::vector<std::uint16_t>(static_cast<std::size_t>(fixture.width) * fixture.height * 3)};
    const auto blue = static_cast<std::uint16_t>(std::clamp(fixture.tone, 0, 255) * 257);
    for (int y = 0; y < fixture.height; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            std::uint16_t* p = &out.rgb[(static_cast<std::size_t>(y) * fixture.width + x) * 3];
            // Red rises from 0 at the left edge to 65535 at the right: with width 5, x = 2 gives
            // 65535 × 2 / 4 = 32767. A width of 1 divides by 1 instead of 0 and gives 0. The long
            // constant keeps the product from overflowing an int in wide images.
            p[0] = static_cast<std::uint16_t>(65535L * x / std::max(fixture.width - 1, 1));
            p[1] = static_cast<std::uint16_t>(65535L * y / std::max(fixture.height - 1, 1));
            p[2] = blue;
        }
    }
    return out;
}

} // namespace

fs::path samplePhoto(const std::string& name) { return fs::path(sampleFolder) / (name + ".png"); }

bool haveSamplePhotos() { return fs::exists(samplePhoto("astronaut")); }

void writePng(const fs::path& path, const ImageFixture& fixture) {
    if (fixture.depth != 8 && fixture.depth != 16) throw std::invalid_argument("PNG fixtures are 8 or 16 bits");
    const Pixels px = pixelsOf(fixture);
    const std::size_t samples = static_cast<std::size_t>(fixture.width) * 3;
    std::vector<png_byte> row(samples * (fixture.depth / 8)); // before setjmp: a long jump skips no destructor
    File f = openWrite(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Declared after the file, so it is destroyed first and libpng lets go while the file is still
    // open.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    // libpng reports an error by jumping back here, where the throw lets the guard and the file
    // clean up. Code below must not create objects with destructors, since the jump would pass
    // over them.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot write " + path.string());
    png_init_io(png, f.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.width), static_cast<png_uint_32>(fixture.height),
                 fixture.depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Written after the header and before the first row, because the chunk has to precede the
    // image data. It just announces the count: with 3 frames the file still carries one image.
    if (fixture.frames > 0) {
        // acTL: the frame count and the play count (0: forever), both big-endian.
        const auto n = static_cast<std::uint32_t>(fixture.frames);
        png_byte actl[8] = {static_cast<png_byte>(n >> 24),
                            static_cast<png_byte>(n >> 16),
                            static_cast<png_byte>(n >> 8),
                            static_cast<png_byte>(n),
                            0,
                            0,
                            0,
                            0};
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, sizeof actl);
    }
    for (int y = 0; y < fixture.height; ++y) {
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint16_t v = px.rgb[static_cast<std::size_t>(y) * samples + i];
            if (fixture.depth == 16) {
                // PNG stores 16-bit samples high byte first whatever the machine: 0x1234 becomes
                // 0x12, 0x34.
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else {
                row[i] = static_cast<png_byte>(v >> 8);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
}

void writeJpeg(const fs::path& path, const ImageFixture& fixture) {
    const std::vector<std::uint8_t> px = pixelsOf(fixture).bytes();
    File f = openWrite(path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // Must be set before jpeg_create_compress, which may already report errors through it. The
    // standard handler ends the process on a fatal error, so the calls below have no status to
    // check.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    struct Guard {
        jpeg_compress_struct* cinfo;
        ~Guard() { jpeg_destroy_compress(cinfo); }
    } guard{&cinfo};
    jpeg_stdio_dest(&cinfo, f.get());
    cinfo.image_width = static_cast<JDIMENSION>(fixture.width);
    cinfo.image_height = static_cast<JDIMENSION>(fixture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above and overwrite quality and scan
    // settings, so those two come afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, fixture.quality, TRUE);
    if (fixture.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers go between jpeg_start_compress and the first scanline. An orientation of 0 or less
    // leaves the Exif block out.
    if (fixture.orientation > 0) {
        // "Exif\0\0", a big-endian TIFF header and one IFD entry: Orientation (0x0112, SHORT, 1).
        const unsigned char exif[] = {
            'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
            8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<unsigned char>(fixture.orientation),
            0,   0,   0,   0,    0,    0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the
        // row. The cast is there because libjpeg's row type is not const.
        JSAMPROW row = const_cast<JSAMPROW>(&px[static_cast<std::size_t>(cinfo.next_scanline) * fixture.width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

namespace {
// IEEE half precision of a value in 0 … 1 (rounded to nearest), for 16-bit floating TIFFs.
std::uint16_t halfOf(float v) {
    if (v <= 0.0f) return 0;
    int exponent = 0;
    const float mantissa = std::frexp(v, &exponent); // v = mantissa × 2^exponent, mantissa in [0.5, 1)
    // The smallest normal half is 2^-14, which frexp gives as 0.5 × 2^-13. Anything smaller is
    // stored as a count of 2^-24 steps: 1/65535 becomes 256.
    if (exponent < -13) return static_cast<std::uint16_t>(std::lround(std::ldexp(v, 24))); // subnormal
    // Drops the leading 1 and keeps ten fraction bits. For 0.75 the exponent is 0 and bits is 512,
    // giving (14 << 10) + 512 = 0x3A00. A value just under 1 can round to 1024, which carries into
    // the exponent and gives 0x3C00, exactly 1.
    const long bits = std::lround((mantissa * 2.0f - 1.0f) * 1024.0f);
    return static_cast<std::uint16_t>(((exponent + 14) << 10) + bits); // a carry into the exponent is right
}
} // namespace

void writeTiff(const fs::path& path, const ImageFixture& fixture) {
    const bool valid = fixture.floating ? (fixture.depth == 16 || fixture.depth == 32 || fixture.depth == 64)
                                        : (fixture.depth == 8 || fixture.depth == 16);
    if (!valid) throw std::invalid_argument("TIFF fixtures are 8 or 16 bits, or 16, 32 or 64 bits floating point");
    if (fixture.compression == TiffCompression::jpeg && (fixture.depth != 8 || fixture.floating))
        throw std::invalid_argument("JPEG-compressed TIFF fixtures are 8 bits");
    const Pixels px = pixelsOf(fixture);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    const std::size_t samples = static_cast<std::size_t>(fixture.width) * 3;
    std::vector<std::uint8_t> row(samples * fixture.depth / 8);
    // Zero frames still give one page; further pages repeat the same pixels. TIFFWriteDirectory
    // closes a page and starts an empty directory, so the tags are set anew in each round.
    for (int page = 0; page < std::max(fixture.frames, 1); ++page) {
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, fixture.width);
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, fixture.height);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, fixture.depth);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, fixture.floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION,
                     fixture.compression == TiffCompression::jpeg      ? COMPRESSION_JPEG
                     : fixture.compression == TiffCompression::deflate ? COMPRESSION_ADOBE_DEFLATE
                                                                       : COMPRESSION_NONE);
        // libtiff knows this tag only once the compression is set to JPEG, so it has to follow
        // that call.
        if (fixture.compression == TiffCompression::jpeg) TIFFSetField(tif.get(), TIFFTAG_JPEGQUALITY, fixture.quality);
        // Without a given value the whole image is one strip; a height of 100 with 16 rows per
        // strip gives 7, the last one shorter.
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, fixture.rowsPerStrip > 0 ? fixture.rowsPerStrip : fixture.height);
        for (int y = 0; y < fixture.height; ++y) {
            for (std::size_t i = 0; i < samples; ++i) {
                const std::uint16_t v = px.rgb[static_cast<std::size_t>(y) * samples + i];
                // libtiff takes samples in the machine's own byte order, so unlike in the PNG
                // writer they are stored as whole numbers. The floating formats map 65535 to 1.0.
                switch (fixture.depth) {
                case 8: row[i] = static_cast<std::uint8_t>(v >> 8); break;
                case 16:
                    reinterpret_cast<std::uint16_t*>(row.data())[i] = fixture.floating ? halfOf(v / 65535.0f) : v;
                    break;
                case 32: reinterpret_cast<float*>(row.data())[i] = v / 65535.0f; break;
                case 64: reinterpret_cast<double*>(row.data())[i] = v / 65535.0; break;
                }
            }
            if (TIFFWriteScanline(tif.get(), row.data(), static_cast<std::uint32_t>(y), 0) < 0)
                throw std::runtime_error("cannot write " + path.string());
        }
        TIFFWriteDirectory(tif.get());
    }
}

void writeWebP(const fs::path& path, const ImageFixture& fixture) {
    std::vector<std::uint8_t> px = pixelsOf(fixture).bytes();
    const int stride = fixture.width * 3;
    if (fixture.frames <= 1) {
        std::uint8_t* out = nullptr;
        const std::size_t size = WebPEncodeRGB(px.data(), fixture.width, fixture.height, stride, fixture.quality, &out);
        // Takes over the buffer before the size is checked; it was allocated by libwebp and must
        // go back through WebPFree.
        std::unique_ptr<std::uint8_t, void (*)(void*)> owned(out, &WebPFree);
        if (size == 0) throw std::runtime_error("cannot encode " + path.string());
        writeBytes(path, out, size);
        return;
    }
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(WebPAnimEncoderNew(fixture.width,
                                                                                            fixture.height, &options),
                                                                         &WebPAnimEncoderDelete);
    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = static_cast<float>(fixture.quality);
    for (int i = 0; i < fixture.frames; ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = fixture.width;
        picture.height = fixture.height;
        WebPPictureImportRGB(&picture, px.data(), stride);
        // The third argument is the time in milliseconds at which the frame starts: 0, 100, 200
        // and so on.
        const bool added = WebPAnimEncoderAdd(encoder.get(), &picture, i * 100, &config);
        // Freed before the check, so that the throw leaks nothing; the encoder does not need the
        // picture any more.
        WebPPictureFree(&picture);
        if (!added) throw std::runtime_error("cannot encode " + path.string());
        // The picture had its own copy of the pixels, so they can change here. The sum wraps at
        // 256: 230 becomes 14.
        for (auto& v : px) v = static_cast<std::uint8_t>(v + 40); // each frame differs from the last
    }
    // A null picture marks the end and gives the last frame its length: with 3 frames the time is
    // 300, so the third also lasts 100 ms.
    WebPAnimEncoderAdd(encoder.get(), nullptr, fixture.frames * 100, nullptr);
    WebPData data;
    WebPDataInit(&data);
    const bool assembled = WebPAnimEncoderAssemble(encoder.get(), &data);
    // Frees the assembled bytes on leaving, after writeBytes() has used them or when the check
    // below throws.
    std::unique_ptr<WebPData, void (*)(WebPData*)> owned(&data, &WebPDataClear);
    if (!assembled) throw std::runtime_error("cannot encode " + path.string());
    writeBytes(path, data.bytes, data.size);
}

void writeGif(const fs::path& path) {
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9',  'a',  1,    0,    1,    0, 0x80, 0,
                                        0,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0x2C, 0,    0, 0,    0,
                                        1,   0,   1,   0,   0,    2,    2,    0x44, 0x01, 0, 0x3B};
    writeBytes(path, gif, sizeof gif);
}

bool writeHeic(const fs::path& path, const ImageFixture& fixture) {
    const std::vector<std::uint8_t> px = pixelsOf(fixture).bytes();
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    // A libheif without an HEVC encoder ends here with false, before anything is created at the
    // path.
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, &heif_encoder_release);
    heif_image* rawImage = nullptr;
    if (heif_image_create(fixture.width, fixture.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, &heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, fixture.width, fixture.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Copied row by row because the plane's rows may be further apart than the pixels need: 10
    // pixels take 30 bytes, while stride may be larger.
    for (int y = 0; y < fixture.height; ++y)
        std::copy_n(&px[static_cast<std::size_t>(y) * fixture.width * 3], fixture.width * 3,
                    plane + static_cast<std::ptrdiff_t>(y) * stride);
    heif_encoder_set_lossy_quality(encoder.get(), fixture.quality);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const heif_error encoded = heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr);
    if (encoded.code != heif_error_Ok) return false;
    return heif_context_write_to_file(context.get(), path.c_str()).code == heif_error_Ok;
}

int inRestrictedProcess(const std::function<int()>& check) {
    const ProcessResult r = Process::fork(
                                [&check] {
                                    // The group goes first, because after setuid the process no
                                    // longer has the right to change it. Status 100 means the
                                    // rights could not be dropped; a caller who is not root runs
                                    // the check with the rights it has.
                                    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
                                    return check();
                                },
                                {.inheritOutput = true})
                                .wait(std::chrono::minutes(10));
    // 101 stands for a crash or a timeout, so check should return neither 100 nor 101 itself. A
    // fork that failed comes back as -1.
    return r.signal == 0 && !r.timedOut ? r.status : 101;
}

namespace {
std::vector<std::string> namespaceCommand() {
    // As root a mount namespace is enough; anyone else may get one inside a user namespace.
    std::vector<std::string> command = {"unshare"};
    if (::geteuid() != 0) {
        // In a user namespace of its own, with its user mapped to root, the child gets the right
        // to mount there.
        command.push_back("--user");
        command.push_back("--map-root-user");
    }
    // Private propagation keeps the child's mounts from showing up in the caller's namespace.
    command.push_back("--mount");
    command.push_back("--propagation");
    command.push_back("private");
    return command;
}
} // namespace

std::optional<int> inMountNamespace(const std::string& filter, const std::vector<std::string>& environment) {
    // Tries the same command with a program that does nothing, so that a system refusing
    // namespaces gives nullopt and is not mistaken for a failing test.
    std::vector<std::string> probe = namespaceCommand();
    probe.emplace_back("true");
    if (runProcess(probe, std::chrono::minutes(1)).status != 0) return std::nullopt;
    std::vector<std::string> command = namespaceCommand();
    // Resolved here, as the link would name another program if unshare followed it.
    command.push_back(fs::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=" + filter);
    const ProcessResult r = runProcess(command, std::chrono::minutes(10),
                                       {.environment = environment, .inheritOutput = true});
    // A run past ten minutes is killed with its group and comes back as 137, not as a value of its
    // own.
    return r.started ? r.status : 127;
}

bool mountTmpfs(const fs::path& folder, std::size_t bytes) {
    std::error_code ec;
    // The error is dropped because the mount below fails anyway when the folder does not exist.
    fs::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// MNT_DETACH takes the folder out of the tree at once, even while files in it are open; a plain
// unmount would fail as busy.
bool unmount(const fs::path& folder) { return ::umount2(folder.c_str(), MNT_DETACH) == 0; }

bool bindMount(const fs::path& folder, const fs::path& at) {
    std::error_code ec;
    fs::create_directories(at, ec);
    // The file system type is null because a bind mount ignores it. Without MS_REC, file systems
    // mounted below the folder do not appear at the new place.
    return ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace pelorin::testkit

// The HEVC encoder behind libheif keeps one allocation for the life of the process; under the
// leak checker of sanitizer builds that is not a fault of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
