// WebP through libwebp: the demuxer counts frames and finds the ICCP, EXIF and XMP chunks; the
// first frame of a still file is decoded to 8-bit RGB or RGBA.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "engine/CHandles.h"
#include "engine/decoders/Decoder.h"

namespace pelorin::engine::decoders {

namespace {
// The bytes are copied because the iterator only points at chunk data held elsewhere and has to be
// released before returning. Chunk numbers start at 1 in libwebp, so this takes the first chunk
// with the given code and ignores repeats. An absent chunk gives nullopt.
std::optional<std::vector<std::uint8_t>> chunk(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return bytes;
}
} // namespace

Decoded decodeWebP(std::span<const std::uint8_t> bytes, const Limits& limits) {
    Decoded out;
    out.container = Container::webp;
    WebPData data{bytes.data(), bytes.size()};
    webp::Demuxer demux(WebPDemux(&data));
    if (!demux) {
        throw DecodeError("WebP: the file is not a complete WebP image");
    }
    out.frameCount = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    // An animated file leaves here with only the container and frame count filled in, so a caller
    // must check frameCount before it relies on the image.
    if (out.frameCount != 1) {
        return out;
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        throw DecodeError("WebP: no image");
    }
    // Declared after demux and so destroyed before it, also when a throw below unwinds: the
    // iterator must not outlive its demuxer.
    webp::IteratorGuard release(&frame);

    WebPBitstreamFeatures features;
    if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK) {
        throw DecodeError("WebP: the image data cannot be read");
    }
    // The dimensions come from the bitstream header, so oversized images are refused before any
    // pixel buffer is allocated.
    checkSize(features.width, features.height, limits);
    std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    std::vector<std::uint8_t> icc;
    if (flags & ICCP_FLAG) {
        if (auto c = chunk(demux.get(), "ICCP")) {
            icc = std::move(*c);
        }
    }
    if (flags & EXIF_FLAG) {
        if (auto c = chunk(demux.get(), "EXIF")) {
            out.exif = exifPayload(c->data(), c->size());
        }
    }
    if (flags & XMP_FLAG) {
        // The trailing space belongs to the four-character code.
        if (auto c = chunk(demux.get(), "XMP ")) {
            out.xmp = std::string(c->begin(), c->end());
        }
    }
    bool alpha = features.has_alpha != 0;
    // The emptiness test runs before the move, so a missing or empty profile falls back to
    // untagged sRGB.
    ColourSpace space = icc.empty() ? untaggedSRGB() : ColourSpace::embedded(ColourSpace::Model::rgb, std::move(icc));
    PixelImage img = PixelImage::create(features.width, features.height, alpha ? 4 : 3, 8, alpha, std::move(space));
    // Total size and row step both come from the image's own stride, so they agree even if rows
    // are padded.
    std::size_t size = img.strideBytes() * std::size_t(img.height());
    std::uint8_t* ok =
        alpha ? WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, img.row(0), size, int(img.strideBytes()))
              : WebPDecodeRGBInto(frame.fragment.bytes, frame.fragment.size, img.row(0), size, int(img.strideBytes()));
    if (!ok) {
        throw DecodeError("WebP: the image data cannot be decoded");
    }
    out.nativeBits = 8;
    out.image = std::move(img);
    return out;
}

} // namespace pelorin::engine::decoders
