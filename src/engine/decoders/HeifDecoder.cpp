// HEIC, HEIF and AVIF through libheif: top-level images are counted (bursts are refused by the
// loader); the primary image is decoded upright (libheif applies the container's rotation and
// mirror) at 8 or 16 bits, with its ICC profile or its nclx colour description, EXIF and XMP.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/CHandles.h"
#include "engine/decoders/Decoder.h"

namespace pelorin::engine::decoders {

namespace {

// Turns a libheif error into the DecodeError that callers expect; the message pointer may be null,
// and a std::string must not be built from that.
void check(const heif_error& e) {
    if (e.code != heif_error_Ok) {
        throw DecodeError(std::string("HEIF: ") + (e.message ? e.message : "error"));
    }
}

// An ICC profile is kept as it stands; an nclx description is judged by its primaries alone. An
// empty or unreadable profile is no error: it ends at the sRGB fallback, like a file that states
// nothing.
ColourSpace colourSpaceOf(heif_image_handle* handle) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        std::size_t n = heif_image_handle_get_raw_color_profile_size(handle);
        std::vector<std::uint8_t> icc(n);
        if (n && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            return ColourSpace::embedded(ColourSpace::Model::rgb, std::move(icc));
        }
        break;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
            // The answer is taken before the free, since libheif allocated the description for
            // this caller and it must be released whether or not it is P3.
            bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1 ||
                      nclx->color_primaries == heif_color_primaries_SMPTE_RP_431_2;
            heif_nclx_color_profile_free(nclx);
            if (p3) {
                return ColourSpace::displayP3();
            }
        }
        break;
    }
    default: break;
    }
    return untaggedSRGB();
}
} // namespace

Decoded decodeHeif(std::span<const std::uint8_t> bytes, const Limits& limits) {
    Decoded out;
    out.container = Container::heif;
    out.upright = true;
    heif::Context ctx(heif_context_alloc());
    if (!ctx) {
        throw DecodeError("HEIF: out of memory");
    }
    // The value is a side length, 1,048,576; the caller's own pixel limit is applied by
    // `checkSize` below.
    heif_context_set_maximum_image_size_limit(ctx.get(), 1 << 20);
    // libheif keeps pointing into `bytes`, so the span must outlive `ctx`; it does, as `ctx` ends
    // with this call.
    check(heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr));
    out.frameCount = heif_context_get_number_of_top_level_images(ctx.get());
    // Returns before any pixels are decoded; the count in `frameCount` tells the caller why there
    // is no image.
    if (out.frameCount != 1) {
        return out;
    }
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &rawHandle));
    heif::ImageHandle handle(rawHandle);
    int w = heif_image_handle_get_width(handle.get());
    int h = heif_image_handle_get_height(handle.get());
    // The stated size is checked before the decode, so an oversized image is refused without the
    // work of decoding it.
    checkSize(w, h, limits);
    int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (bits < 1) {
        throw DecodeError("HEIF: the image has no samples");
    }
    bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    out.nativeBits = bits;

    int metaCount = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    if (metaCount > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(metaCount));
        heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), metaCount);
        for (heif_item_id id : ids) {
            const char* type = heif_image_handle_get_metadata_type(handle.get(), id);
            const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
            std::size_t n = heif_image_handle_get_metadata_size(handle.get(), id);
            // Metadata is optional, so an empty block, one above 64 MiB or one that cannot be read
            // is passed over and the image is still decoded.
            if (n == 0 || n > (64u << 20)) {
                continue;
            }
            std::vector<std::uint8_t> data(n);
            if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok) {
                continue;
            }
            // The first usable block wins. `exifPayload` may return nothing, and then a later Exif
            // block still gets its turn. n > 4 covers the offset bytes and keeps n - 4 from
            // wrapping.
            if (type && std::strcmp(type, "Exif") == 0 && n > 4 && !out.exif) {
                // A 4-byte offset to the TIFF header comes first.
                std::size_t offset = (std::size_t(data[0]) << 24) | (std::size_t(data[1]) << 16) |
                                     (std::size_t(data[2]) << 8) | data[3];
                // The offset counts from after its own four bytes: with n = 100 and an offset of
                // 6, the payload starts at byte 10 and has 90 bytes. Comparing with n - 4 avoids a
                // sum that could overflow.
                if (offset < n - 4) {
                    out.exif = exifPayload(data.data() + 4 + offset, n - 4 - offset);
                }
            } else if (type && std::strcmp(type, "mime") == 0 && contentType &&
                       std::strcmp(contentType, "application/rdf+xml") == 0 && !out.xmp) {
                // XMP is stored as a "mime" item, so its content type is what identifies it.
                out.xmp = std::string(data.begin(), data.end());
            }
        }
    }

    bool deep = bits > 8;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif::DecodingOptions options(heif_decoding_options_alloc());
    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()));
    heif::Image image(rawImage);
    // The decoded image's own size is used from here on, as it may differ from the handle's; it is
    // checked again because it sets the allocation and the loop bounds.
    int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    checkSize(iw, ih, limits);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || stride <= 0) {
        throw DecodeError("HEIF: the image cannot be decoded");
    }
    int channels = alpha ? 4 : 3;
    PixelImage img = PixelImage::create(iw, ih, channels, deep ? 16 : 8, alpha, colourSpaceOf(handle.get()));
    // This is the range the samples really use, such as 10 bits, not the 16 bits each one occupies
    // in the plane.
    int planeBits = deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    for (int y = 0; y < ih; ++y) {
        // Rows are `stride` bytes apart, which may include padding, so the plane cannot be copied
        // as one block.
        const std::uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
        if (!deep) {
            std::memcpy(img.row(y), src, img.rowBytes());
            continue;
        }
        // Scale 10/12-bit samples to the full 16-bit range.
        std::uint16_t* dst = img.row16(y);
        unsigned maxIn = (1u << planeBits) - 1;
        for (std::size_t i = 0; i < std::size_t(iw) * channels; ++i) {
            // The chroma asked for is little-endian, so the low byte comes first; joining bytes
            // works on any host byte order.
            unsigned v = unsigned(src[2 * i]) | (unsigned(src[2 * i + 1]) << 8);
            // A sample above `maxIn` would scale past 65535 and wrap in the narrowing below.
            v = std::min(v, maxIn);
            // Adding half of `maxIn` rounds to nearest: at 10 bits, 512 becomes 32800 and 1023
            // becomes 65535. Even at 16 bits the sum, 4,294,868,992, still fits 32 unsigned bits.
            dst[i] = std::uint16_t((v * 65535u + maxIn / 2) / maxIn);
        }
    }
    out.image = std::move(img);
    return out;
}

} // namespace pelorin::engine::decoders
