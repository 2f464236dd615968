/*
 * Writes one PNG through a single FILE in two stages. libpng emits the signature and the chunks
 * that precede the image data, then PngDeflate appends IDAT and IEND, so libpng's own row and end
 * calls are not used. The order is fixed: the header must be complete before the first block is
 * written, and the stream is flushed and closed before success is reported. libpng errors come
 * back by longjmp as false, and write() turns each failure into an EngineError.
 */
#include "engine/encoders/PngWriter.h"

#include "engine/CHandles.h"
#include "engine/EngineTypes.h"
#include "engine/encoders/PngDeflate.h"
#include "platform/Dispatch.h"

#include <lcms2.h>
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <memory>

namespace pelorin::engine::PngWriter {

namespace {

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// writeHeader.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// The profile's own description as the iCCP name (1 to 79 Latin-1 characters).
std::string profileName(const std::vector<std::uint8_t>& icc) {
    // Kept when the profile can't be opened or its description has no usable characters.
    std::string name = "ICC Profile";
    cms::Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return name;
    char buffer[80] = {};
    // The returned size counts the terminating zero, so 1 means an empty description. The 80-byte
    // buffer holds the 79 characters iCCP allows plus that zero.
    if (cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", buffer, sizeof buffer) > 1) {
        std::string d;
        for (char c : std::string(buffer))
            if (c >= 32 && c < 127) d += c;
        while (!d.empty() && d.back() == ' ') d.pop_back();
        while (!d.empty() && d.front() == ' ') d.erase(0, 1);
        if (!d.empty()) name = d.substr(0, 79);
    }
    return name;
}

// libpng writes the signature and every chunk before the image data; nothing here needs a
// destructor across the setjmp.
bool writeHeader(png::WriteStruct& s, std::FILE* file, const encoders::EncoderInput& input,
                 const encoders::RowLayout& layout, const char* iccName) {
    const PixelImage& image = *input.image;
    // Reached a second time, with a nonzero value, when onError jumps. The C++ exception is thrown
    // later by write(), outside libpng's C frames.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, file);
    // The same level as the image data (PngDeflate) for the compressed profile.
    png_set_compression_level(s.png, 4);
    // Profiles libpng knows as slightly wrong sRGB variants are still the source's own: keep them.
    png_set_benign_errors(s.png, 1);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    png_set_option(s.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    const int colourType = layout.channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : layout.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                           : layout.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                  : PNG_COLOR_TYPE_RGB_ALPHA;
    // No interlacing, because PngDeflate writes the rows in one pass from top to bottom.
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                 layout.bits, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (input.icc && !input.icc->empty())
        png_set_iCCP(s.png, s.info, iccName, PNG_COMPRESSION_TYPE_BASE, input.icc->data(),
                     static_cast<png_uint_32>(input.icc->size()));
    if (input.exif && !input.exif->empty())
        png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(input.exif->size()),
                       const_cast<png_bytep>(input.exif->data()));
    png_text text{};
    if (input.xmp && !input.xmp->empty()) {
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("XML:com.adobe.xmp");
        text.text = const_cast<char*>(input.xmp->c_str());
        text.itxt_length = input.xmp->size();
        text.lang = const_cast<char*>("");
        text.lang_key = const_cast<char*>("");
        png_set_text(s.png, s.info, &text, 1);
    }
    // The stream now stands where the first IDAT belongs. PngDeflate continues on the same FILE,
    // so stdio buffering can't reorder the two parts.
    png_write_info(s.png, s.info);
    png_write_flush(s.png);
    return true;
}

// The rows as PNG stores them: converted, 16-bit samples big-endian.
void pngRow(const PixelImage& image, const encoders::RowLayout& layout, int y, std::uint8_t* out) {
    encoders::convertRow(image, y, layout, out);
    // PNG wants the high byte first: a sample 0x1234 lies in memory as 34 12 on a little-endian
    // machine and is swapped to 12 34.
    if (layout.bits == 16 && std::endian::native == std::endian::little) {
        const std::size_t samples = std::size_t(image.width()) * std::size_t(layout.channels);
        for (std::size_t i = 0; i < samples; ++i) std::swap(out[2 * i], out[2 * i + 1]);
    }
}

} // namespace

encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path) {
    if (!input.image || input.image->empty()) throw EngineError::encode(path);
    const PixelImage& image = *input.image;
    const encoders::RowLayout layout = encoders::naturalLayout(image, /*keepAlpha=*/true);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(layout.channels) *
                                  static_cast<std::size_t>(layout.bits / 8));
    // Runs before fopen truncates the target, so an exception here leaves an existing file intact.
    // Later only the buffer's size is used; pngRow converts row 0 again.
    encoders::convertRow(image, 0, layout, row.data());
    const std::string iccName = input.icc && !input.icc->empty() ? profileName(*input.icc) : "";

    CFile file(std::fopen(path.c_str(), "wb"));
    if (!file) throw EngineError::encode(path);
    png::WriteStruct s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png) throw EngineError::encode(path);
    s.info = png_create_info_struct(s.png);
    if (!s.info || !writeHeader(s, file.get(), input, layout, iccName.c_str())) throw EngineError::encode(path);
    // The image data is deflated in blocks across the pool: a single zlib stream was most of
    // the time of an export to PNG.
    const int bytesPerPixel = layout.channels * layout.bits / 8;
    // Level and block size keep their defaults. With 12000-byte rows, a 2 MiB block holds 174
    // rows. Progress is reported on this thread, not from the pool.
    const encoders::PngDeflate::Options options{.pool = &platform::ThreadPool::shared(),
                                                .written = [&input](double fraction) {
                                                    encoders::reportProgress(input, fraction);
                                                }};
    // The row callback runs on several pool threads at once and out of row order, so it must only
    // read the image and write to its own `out`.
    if (!encoders::PngDeflate::writeImageData(
            file.get(), image.height(), row.size(), bytesPerPixel,
            [&](int y, std::uint8_t* out) { pngRow(image, layout, y, out); }, options))
        throw EngineError::encode(path);
    // Buffered bytes may reach the disk only here, so a full disk can first show up at this point.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) throw EngineError::encode(path);
    // Ownership is released first so that the handle doesn't close the file twice; fclose can
    // itself report a failed write.
    if (std::fclose(file.release()) != 0) throw EngineError::encode(path);

    encoders::EncoderResult result;
    result.bitDepthWritten = layout.bits;
    result.library = libraryVersion();
    result.iccEmbedded = input.icc && !input.icc->empty();
    return result;
}

std::string libraryVersion() { return std::string("libpng ") + png_get_libpng_ver(nullptr); }

} // namespace pelorin::engine::PngWriter
