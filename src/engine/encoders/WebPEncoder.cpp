/*
 * Turns a PixelImage into a finished WebP file, built wholly in memory. The pixels are flattened
 * to 8-bit RGBA, compressed by libwebp into a growing buffer, then wrapped in a mux that takes the
 * metadata chunks before the file is assembled. Writing to disk comes last, so a failed encode
 * never touches the destination.
 */
#include "engine/encoders/WebPEncoder.h"

#include "engine/CHandles.h"
#include "engine/EngineTypes.h"
#include "platform/Files.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pelorin::engine::WebPEncoder {

namespace {

// The final 1 makes the mux copy the data, so the caller's buffer need not outlive the call. Chunk
// names are exactly four characters, which is why "XMP " carries a trailing space.
void setChunk(WebPMux* mux, const char* name, const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return; // no empty chunks
    WebPData chunk{data, size};
    const WebPMuxError status = WebPMuxSetChunk(mux, name, &chunk, 1);
    if (status != WEBP_MUX_OK) throw EncoderError::mux(static_cast<std::int32_t>(status));
}

} // namespace

// Rows are packed without padding: a 100 × 50 image takes 400 bytes a row and 20,000 in all, and
// row 2 starts at byte 800. The sizes are widened before multiplying so that large images don't
// overflow int.
std::vector<std::uint8_t> straightRGBA(const PixelImage& image) {
    const encoders::RowLayout layout{4, 8};
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        encoders::convertRow(image, y, layout, pixels.data() + rowBytes * static_cast<std::size_t>(y));
    return pixels;
}

std::vector<std::uint8_t> encode(const encoders::EncoderInput& input, const ColourPolicy& colourPolicy,
                                 const WebPOptions& options, bool forceXMPChunk) {
    if (!input.image || input.image->empty()) throw EncoderError::invalidImage();
    const PixelImage& image = *input.image;
    const WebPOptions n = options.normalized();
    // Runs before the pixel buffer is allocated, and outside the try, so an EngineError from it
    // reaches the caller unchanged.
    preflight(image.width(), image.height());

    std::vector<std::uint8_t> pixels;
    try {
        pixels = straightRGBA(image);
    } catch (const EngineError&) {
        throw EncoderError::invalidImage();
    }
    // Grey images are drawn in sRGB, so the profile that goes with the pixels is sRGB's.
    const bool grey = image.colourSpace().model != ColourSpace::Model::rgb;
    std::shared_ptr<const std::vector<std::uint8_t>> icc;
    // A grey image ignores input.icc. An RGB image without one leaves icc null and gets no ICCP
    // chunk.
    if (grey) icc = ColourSpace::sRGB().icc;
    else if (input.icc) icc = std::make_shared<const std::vector<std::uint8_t>>(*input.icc);

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw EncoderError::configuration();
    config.lossless = n.lossless ? 1 : 0;
    // In lossless mode quality sets compression effort, not loss: 100 tries hardest for a small
    // file.
    config.quality = n.lossless ? 100.0f : n.lossyQuality;
    config.method = n.effort;
    config.thread_level = 1; // libwebp's second thread for the analysis and filtering passes
    if (!WebPValidateConfig(&config)) throw EncoderError::configuration();

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw EncoderError::configuration();
    webp::PictureGuard pictureGuard(&picture);
    // Must be set before the import, which would otherwise convert to subsampled YUV and lose
    // colour detail even in lossless mode.
    picture.use_argb = 1;
    picture.width = image.width();
    picture.height = image.height();
    if (!WebPPictureImportRGBA(&picture, pixels.data(), image.width() * 4)) throw EncoderError::invalidImage();
    pixels = {}; // the picture holds its own copy now

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    webp::MemoryWriterGuard writerGuard(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // libwebp's own percentage.
    picture.user_data = const_cast<encoders::EncoderInput*>(&input);
    // A C callback cannot capture, so the input travels through user_data. Returning 0 would abort
    // the encode.
    picture.progress_hook = [](int percent, const WebPPicture* p) {
        encoders::reportProgress(*static_cast<const encoders::EncoderInput*>(p->user_data), percent / 100.0);
        return 1;
    };
    if (!WebPEncode(&config, &picture)) throw EncoderError::encode(static_cast<std::int32_t>(picture.error_code));
    encoders::reportProgress(input, 1.0); // libwebp's last report may fall short of 100

    WebPData bitstream{writer.mem, writer.size};
    webp::Mux mux(WebPMuxCreate(&bitstream, 1));
    if (!mux) throw EncoderError::mux(-1);

    const MetadataPolicy policy(colourPolicy);
    if (policy.keepICC && icc) setChunk(mux.get(), "ICCP", icc->data(), icc->size());
    if (policy.keepEXIF && input.exif) setChunk(mux.get(), "EXIF", input.exif->data(), input.exif->size());
    if ((policy.keepXMP || forceXMPChunk) && input.xmp)
        setChunk(mux.get(), "XMP ", reinterpret_cast<const std::uint8_t*>(input.xmp->data()), input.xmp->size());

    WebPData assembled;
    WebPDataInit(&assembled);
    webp::DataGuard assembledGuard(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) throw EncoderError::mux(-2);
    // Copies the bytes out before assembledGuard frees them.
    return std::vector<std::uint8_t>(assembled.bytes, assembled.bytes + assembled.size);
}

encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path,
                              const ColourPolicy& colourPolicy, const WebPOptions& options, bool forceXMPChunk) {
    const auto bytes = encode(input, colourPolicy, options, forceXMPChunk);
    platform::files::writeAtomic(path, std::span<const std::uint8_t>(bytes));
    encoders::EncoderResult result;
    result.bitDepthWritten = 8;
    result.library = libraryVersion();
    // Must stay in step with the ICCP conditions in encode, including setChunk's skipping of empty
    // profiles. input.image is non-null here because encode throws otherwise.
    result.iccEmbedded = colourPolicy.icc == MetadataToggle::keep &&
                         (input.image->colourSpace().model != ColourSpace::Model::rgb ||
                          (input.icc && !input.icc->empty()));
    return result;
}

std::string libraryVersion() {
    // The version is packed one byte per part: 0x010204 gives 1.2.4.
    const int v = WebPGetEncoderVersion();
    return "libwebp " + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

} // namespace pelorin::engine::WebPEncoder
