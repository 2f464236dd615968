/*
 * Encodes one image as AVIF or HEIC through libheif and saves it through a durable file. write()
 * settles the bit depth, builds a libheif image from converted rows, encodes it into a context,
 * attaches the metadata to the resulting handle and finally streams the context to disk. That
 * order matters, since the colour profile belongs to the image before encoding while EXIF and XMP
 * need the encoded handle. The depth used for 16-bit sources comes from trial encodes, whose
 * results are shared by the whole process under a mutex.
 */
#include "engine/encoders/HeifWriter.h"

#include "engine/CHandles.h"
#include "engine/EngineTypes.h"
#include "platform/Files.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pelorin::engine::HeifWriter {

namespace {

heif_compression_format formatOf(Codec codec) {
    return codec == Codec::avif ? heif_compression_AV1 : heif_compression_HEVC;
}

void initialise() {
    // The flag lets concurrent first callers wait until heif_init has finished, so each public
    // function can call this without further coordination.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// Returns null when libheif has no encoder for the format, which callers must check. The thread
// count is clamped from below because hardware_concurrency may return 0, and from above at 16.
heif::Encoder encoderFor(heif_context* ctx, Codec codec, int quality) {
    heif_encoder* raw = nullptr;
    if (heif_context_get_encoder_for_format(ctx, formatOf(codec), &raw).code != heif_error_Ok || !raw) return nullptr;
    heif::Encoder encoder(raw);
    heif_encoder_set_lossy_quality(raw, quality);
    heif_encoder_set_lossless(raw, 0);
    // libaom's plugin defaults to 4 threads; every core shortens a large AVIF (x265 already
    // uses them all). Encoders without the parameter ignore it.
    if (codec == Codec::avif)
        heif_encoder_set_parameter_integer(raw, "threads",
                                           int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u)));
    return encoder;
}

// Builds the libheif image from rows of `image` at `depth` bits (8, 10 or 12).
heif::Image buildImage(const PixelImage& image, int depth, bool alpha) {
    const int w = image.width(), h = image.height();
    const heif_chroma chroma = depth > 8
                                   ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                   : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    if (heif_image_create(w, h, heif_colorspace_RGB, chroma, &raw).code != heif_error_Ok || !raw) return nullptr;
    heif::Image out(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, w, h, depth).code != heif_error_Ok) return nullptr;
    // libheif chooses the row stride and may pad rows, so each destination row is found through
    // stride and not through width times channels.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    if (!plane) return nullptr;
    const int channels = alpha ? 4 : 3;
    const encoders::RowLayout layout{channels, depth > 8 ? 16 : 8};
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * channels * (layout.bits / 8));
    const std::uint32_t maxOut = (1u << depth) - 1;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* dst = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        // Eight-bit rows are converted straight into the plane; deeper ones pass through the
        // 16-bit scratch row to be scaled down first.
        if (depth == 8) {
            encoders::convertRow(image, y, layout, dst);
            continue;
        }
        encoders::convertRow(image, y, layout, row.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * channels; ++i) {
            std::uint16_t v;
            std::memcpy(&v, row.data() + 2 * i, 2);
            // Maps full scale to full scale, rounding to nearest. At 10 bits maxOut is 1023, so
            // 32768 becomes (32768 * 1023 + 32767) / 65535 = 512, stored as the bytes 0x00 and
            // 0x02. The 12-bit maximum, 65535 * 4095, still fits 32 bits.
            const auto scaled = static_cast<std::uint16_t>((v * maxOut + 32767u) / 65535u);
            dst[2 * i] = static_cast<std::uint8_t>(scaled & 0xFF); // little-endian plane
            dst[2 * i + 1] = static_cast<std::uint8_t>(scaled >> 8);
        }
    }
    return out;
}

// Tries the depth for real by encoding a 64 by 64 image in memory, going through the same
// encoderFor and buildImage as a real write.
bool encodes(Codec codec, int depth) {
    heif::Context ctx(heif_context_alloc());
    if (!ctx) return false;
    auto encoder = encoderFor(ctx.get(), codec, 50);
    if (!encoder) return false;
    auto probe = PixelImage::create(64, 64, 3, 16, false, ColourSpace::sRGB(), false, true);
    auto img = buildImage(probe, depth, false);
    if (!img) return false;
    heif_image_handle* handle = nullptr;
    const bool ok = heif_context_encode_image(ctx.get(), img.get(), encoder.get(), nullptr, &handle).code ==
                    heif_error_Ok;
    heif::ImageHandle guard(handle);
    // The depth is read back from the encoded image, because a successful encode alone does not
    // show that the samples kept the requested depth.
    return ok && handle && heif_image_handle_get_luma_bits_per_pixel(handle) == depth;
}

// libheif's own file writer does not check its writes: a full disk gave an empty file that
// counted as written. Its bytes go through our durable file instead, every one checked.
void writeDurably(heif_context* ctx, const std::filesystem::path& path) {
    // Passed to the C callback as its user data; it carries the open file in and any exception
    // out.
    struct Sink {
        platform::files::DurableFile file;
        std::exception_ptr failure;
    } sink{platform::files::DurableFile(path), nullptr};
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* userData) -> heif_error {
        auto* s = static_cast<Sink*>(userData);
        try {
            s->file.write(data, size);
            return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
        } catch (...) {
            // An exception must not unwind through libheif's frames, so it is parked here and the
            // library is told of the failure by an error code.
            s->failure = std::current_exception();
            return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "The file could not be written"};
        }
    };
    const heif_error written = heif_context_write(ctx, &writer, &sink);
    // Checked before libheif's own code, so the caller sees the precise file error and not the
    // general encode error that follows from it.
    if (sink.failure) std::rethrow_exception(sink.failure);
    if (written.code != heif_error_Ok) throw EngineError::encode(path);
    // Reached only when libheif succeeded and no write threw; every failure leaves the function
    // before the commit.
    sink.file.commit();
}

} // namespace

int highBitDepth(Codec codec) {
    initialise();
    static std::mutex mutex;
    static std::map<Codec, int> depths;
    // Held during the trial encodes too, so threads asking at the same time wait for one probe and
    // do not repeat it.
    std::lock_guard lock(mutex);
    auto it = depths.find(codec);
    if (it != depths.end()) return it->second;
    int depth = 8;
    // The deeper candidate goes first and the loop stops at the first success. If both fail, 8 is
    // remembered as well, and the codec is not probed again in this process.
    for (int candidate : {12, 10}) {
        if (encodes(codec, candidate)) {
            depth = candidate;
            break;
        }
    }
    depths[codec] = depth;
    return depth;
}

encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path, Codec codec,
                              int quality) {
    initialise();
    if (!input.image || input.image->empty()) throw EngineError::encode(path);
    const PixelImage& image = *input.image;
    const bool alpha = image.hasAlpha();
    encoders::RowLayout check{alpha ? 4 : 3, 8};
    // Four bytes per pixel cover both the RGB and the RGBA check layout.
    std::vector<std::uint8_t> probeRow(static_cast<std::size_t>(image.width()) * 4);
    encoders::convertRow(image, 0, check, probeRow.data()); // refuses unsupported layouts early

    // Only 16-bit sources ask for the probed depth, so an 8-bit image never triggers the trial
    // encodes.
    const int depth = image.bitsPerComponent() == 16 ? highBitDepth(codec) : 8;
    heif::Context ctx(heif_context_alloc());
    if (!ctx) throw EngineError::encode(path);
    auto encoder = encoderFor(ctx.get(), codec, quality);
    if (!encoder) throw EngineError::encode(path);
    auto img = buildImage(image, depth, alpha);
    if (!img) throw EngineError::encode(path);

    // Grey pixels are written as RGB, so a grey profile no longer fits them: use sRGB's.
    std::shared_ptr<const std::vector<std::uint8_t>> icc;
    if (input.icc && !input.icc->empty())
        icc = image.colourSpace().model == ColourSpace::Model::rgb
                  ? std::make_shared<const std::vector<std::uint8_t>>(*input.icc)
                  : ColourSpace::sRGB().icc;
    // The profile has to be set before encoding, as it travels with the image. Without a profile
    // in the input none is written, for grey images too, because icc then stays null.
    if (icc && !icc->empty() &&
        heif_image_set_raw_color_profile(img.get(), "prof", icc->data(), icc->size()).code != heif_error_Ok)
        throw EngineError::encode(path);

    heif::EncodingOptions options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    const heif_error encoded = heif_context_encode_image(ctx.get(), img.get(), encoder.get(), options.get(),
                                                         &rawHandle);
    heif::ImageHandle handle(rawHandle);
    if (encoded.code != heif_error_Ok || !handle) throw EngineError::encode(path);
    // The encoded data now lives in the context, so the uncompressed pixels are released before
    // the file is written.
    img.reset();

    if (input.exif && !input.exif->empty() &&
        heif_context_add_exif_metadata(ctx.get(), handle.get(), input.exif->data(),
                                       static_cast<int>(input.exif->size()))
                .code != heif_error_Ok)
        throw EngineError::encode(path);
    if (input.xmp && !input.xmp->empty() &&
        heif_context_add_XMP_metadata(ctx.get(), handle.get(), input.xmp->data(), static_cast<int>(input.xmp->size()))
                .code != heif_error_Ok)
        throw EngineError::encode(path);
    // Comes last because it serialises the context as it stands; metadata added afterwards would
    // not reach the file.
    writeDurably(ctx.get(), path);

    encoders::EncoderResult result;
    result.bitDepthWritten = depth;
    result.library = libraryVersion(codec);
    result.iccEmbedded = icc && !icc->empty();
    return result;
}

std::string libraryVersion(Codec codec) {
    initialise();
    std::string v = std::string("libheif ") + heif_get_version();
    // Room for a single descriptor is offered, so at most one encoder is named; with none found
    // the string holds libheif's version alone.
    const heif_encoder_descriptor* d[1] = {};
    if (heif_get_encoder_descriptors(formatOf(codec), nullptr, d, 1) > 0 && d[0])
        v += std::string(" (") + heif_encoder_descriptor_get_name(d[0]) + ")";
    return v;
}

} // namespace pelorin::engine::HeifWriter
