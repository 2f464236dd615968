/*
 * Encodes an image as JPEG in memory, lowering the quality if needed to meet an optional byte
 * limit. encode() builds the metadata segments once and then calls attempt() one or more times,
 * each producing a complete file at one quality. attempt() looks after the memory and exceptions,
 * while attemptRaw() holds the libjpeg calls and the setjmp that libjpeg errors return to. The row
 * buffer and the markers are shared by the attempts, which run one after another. The final report
 * describes the bytes actually chosen.
 */
#include "engine/encoders/JPEGEncoder.h"

#include "engine/EngineTypes.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs stdio's FILE and size_t first.
#include <jconfig.h>
#include <jpeglib.h>

namespace pelorin::engine::JPEGEncoder {

namespace {

// pub must stay the first member: libjpeg hands back a pointer to it, and onError casts that
// pointer to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process; the
// jump lands in attemptRaw, which reports failure.
void onError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(err->jump, 1);
}

void silence(j_common_ptr, int) {}
void silenceOutput(j_common_ptr) {}

// A segment's 16-bit length field counts its own two bytes, which leaves 65535 - 2 for the
// payload.
constexpr unsigned kMaxMarker = 65533; // bytes of payload a marker segment can hold

// The prefix length is explicit because the identifiers contain NUL bytes, at which a C string
// would stop.
std::vector<std::uint8_t> marker(const char* prefix, std::size_t prefixLength, const std::uint8_t* data,
                                 std::size_t size) {
    std::vector<std::uint8_t> out(prefix, prefix + prefixLength);
    out.insert(out.end(), data, data + size);
    return out;
}

// The metadata segments, built once per encode and written by every attempt.
struct Markers {
    std::vector<std::uint8_t> exif, xmp, iptc;
    const std::vector<std::uint8_t>* icc = nullptr;
};

// EXIF, XMP or IPTC too large for one segment is left out and the encode goes on. With the 6-byte
// EXIF prefix, for example, the EXIF data may hold up to 65527 bytes.
Markers buildMarkers(const encoders::EncoderInput& input) {
    Markers m;
    if (input.exif && !input.exif->empty() && input.exif->size() + 6 <= kMaxMarker)
        m.exif = marker("Exif\0\0", 6, input.exif->data(), input.exif->size());
    if (input.xmp && !input.xmp->empty()) {
        static const char ns[] = "http://ns.adobe.com/xap/1.0/";
        // sizeof counts the closing NUL, which is part of the identifier in the file; the same
        // holds for the Photoshop prefix below.
        if (input.xmp->size() + sizeof ns <= kMaxMarker)
            m.xmp = marker(ns, sizeof ns, reinterpret_cast<const std::uint8_t*>(input.xmp->data()), input.xmp->size());
    }
    if (input.iptc && !input.iptc->empty()) {
        try {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, input.iptc->data(), static_cast<std::uint32_t>(input.iptc->size())) ==
                0) {
                // JPEG carries IPTC inside a Photoshop resource block, so the records are decoded
                // and wrapped first. Records that fail to decode are dropped without failing the
                // encode.
                Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
                static const char ps[] = "Photoshop 3.0";
                if (irb.size_ > 0 && static_cast<std::size_t>(irb.size_) + sizeof ps <= kMaxMarker)
                    m.iptc = marker(ps, sizeof ps, irb.pData_, static_cast<std::size_t>(irb.size_));
            }
        } catch (const Exiv2::AnyError&) {}
    }
    // Borrowed from the input, which must outlive the markers. No size check is needed, since
    // jpeg_write_icc_profile splits a long profile over several segments.
    if (input.icc && !input.icc->empty()) m.icc = &*input.icc;
    return m;
}

// libjpeg's memory destination allocates with malloc, so the buffer has to go back through free
// and not delete.
struct MemoryFree {
    void operator()(unsigned char* p) const { std::free(p); }
};

// One attempt at quality q. No C++ object with a destructor lives in this frame across the
// setjmp, so libjpeg's longjmp on error is safe.
bool attemptRaw(const PixelImage& image, const encoders::RowLayout& layout, int quality,
                const std::optional<JPEGSubsampling>& subsampling, const Markers& markers, std::uint8_t* row,
                unsigned char** out, unsigned long* outSize, const encoders::EncoderInput* reportTo) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = silence;
    err.pub.output_message = silenceOutput;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    // Channel count and colour space must be set before jpeg_set_defaults, which derives the
    // file's components from them.
    cinfo.input_components = layout.channels;
    cinfo.in_color_space = layout.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    // Must follow jpeg_set_defaults, which would reset the factors. Luma at 2 by 2 against chroma
    // at 1 by 1 halves the colour resolution in both directions (4:2:0); factor 1 keeps it full.
    // Without a request libjpeg's default stays.
    if (layout.channels == 3 && subsampling) {
        const int f = *subsampling == JPEGSubsampling::yuv420 ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = f;
        cinfo.comp_info[0].v_samp_factor = f;
        cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
        cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    }
    // JFIF is written only without EXIF, as cameras do.
    cinfo.write_JFIF_header = markers.exif.empty() ? TRUE : FALSE;
    // Markers may be written only between this call and the first scanline. EXIF goes first,
    // directly behind the start of the image when no JFIF header is written.
    jpeg_start_compress(&cinfo, TRUE);
    if (!markers.exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, markers.exif.data(), static_cast<unsigned>(markers.exif.size()));
    if (!markers.xmp.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, markers.xmp.data(), static_cast<unsigned>(markers.xmp.size()));
    if (markers.icc) jpeg_write_icc_profile(&cinfo, markers.icc->data(), static_cast<unsigned>(markers.icc->size()));
    if (!markers.iptc.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 13, markers.iptc.data(), static_cast<unsigned>(markers.iptc.size()));
    // Limits the reports to about a hundred: 4000 rows give a step of 41 and 97 calls, while fewer
    // than 100 rows give a step of 1. The added 1 also keeps the modulo below from dividing by
    // zero.
    const JDIMENSION reportEvery = cinfo.image_height / 100 + 1;
    while (cinfo.next_scanline < cinfo.image_height) {
        encoders::convertRow(image, static_cast<int>(cinfo.next_scanline), layout, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
        if (reportTo && cinfo.next_scanline % reportEvery == 0)
            encoders::reportProgress(*reportTo, double(cinfo.next_scanline) / cinfo.image_height);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (reportTo) encoders::reportProgress(*reportTo, 1.0);
    return true;
}

// `reportTo`: the input whose progress hears this attempt's rows (one attempt of a known number).
std::vector<std::uint8_t> attempt(const PixelImage& image, const encoders::RowLayout& layout, int quality,
                                  const std::optional<JPEGSubsampling>& subsampling, const Markers& markers,
                                  std::vector<std::uint8_t>& row, const encoders::EncoderInput* reportTo = nullptr) {
    // Starting from null and 0 makes libjpeg allocate the output buffer itself and enlarge it as
    // the data grows.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = attemptRaw(image, layout, quality, subsampling, markers, row.data(), &out, &size, reportTo);
    std::unique_ptr<unsigned char, MemoryFree> owned(out);
    if (!ok || !out || size == 0) throw EngineError::jpegEncode();
    return std::vector<std::uint8_t>(out, out + size);
}

} // namespace

Encoded encode(const encoders::EncoderInput& input, const JPEGOptions& options) {
    if (!input.image || input.image->empty()) throw EngineError::jpegEncode();
    const PixelImage& image = *input.image;
    const encoders::RowLayout layout = encoders::naturalLayout(image, /*keepAlpha=*/false, 8);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(layout.channels));
    try {
        encoders::convertRow(image, 0, layout, row.data()); // refuses unsupported layouts before libjpeg starts
    } catch (const EngineError&) {
        throw EngineError::jpegEncode();
    }
    const Markers markers = buildMarkers(input);

    const JPEGOptions normalized = options.normalized();
    const int q = normalized.quality;
    const int f = normalized.floor;
    const auto cap = options.maxBytes;
    // Dereferences cap, so it may be called only when a limit is set.
    auto fits = [&](const std::vector<std::uint8_t>& d) { return static_cast<long long>(d.size()) <= *cap; };

    // Without a size limit one attempt is the whole encode and reports its rows; with one, the
    // number of attempts is not known in advance.
    std::vector<std::uint8_t> result = attempt(image, layout, q, options.subsampling, markers, row,
                                               cap ? nullptr : &input);
    int used = q;
    bool floorHit = false;
    if (cap && !fits(result)) {
        // The floor is tried before any searching. If even that is too large, its bytes are
        // returned all the same, over the limit, and floorHit tells the caller.
        std::vector<std::uint8_t> atFloor = attempt(image, layout, f, options.subsampling, markers, row);
        if (!fits(atFloor) || f >= q) {
            result = std::move(atFloor);
            used = f;
            floorHit = true;
        } else {
            std::vector<std::uint8_t> best = std::move(atFloor);
            int lo = f, hi = q;
            // Searches for the highest quality that fits, taking size to grow with quality; best
            // always holds the bytes for lo. From floor 40 and quality 90 it tries 65, then 78 if
            // that fits or 52 if not, and needs at most six attempts.
            while (lo < hi) {
                // Rounds up so that lo = mid always moves forward. With lo 70 and hi 71, rounding
                // down would try 70 again without end.
                const int mid = lo + (hi - lo + 1) / 2;
                std::vector<std::uint8_t> candidate = attempt(image, layout, mid, options.subsampling, markers, row);
                if (fits(candidate)) {
                    best = std::move(candidate);
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            result = std::move(best);
            used = lo;
        }
    }

    // Filled before result is moved out below, since both the subsampling and the size are read
    // from its bytes. The requested values are the caller's own, while floor is the normalised
    // one.
    JPEGEncodeReport report;
    report.qualityRequested = options.quality;
    report.qualityUsed = used;
    report.subsamplingRequested = options.subsampling;
    report.subsamplingActual = actualSubsampling(result);
    report.maxBytes = options.maxBytes;
    report.floorRequested = options.floor;
    report.floor = f;
    report.floorHit = floorHit;
    report.bytesActual = static_cast<long long>(result.size());
    return Encoded{std::move(result), report};
}

std::string libraryVersion() {
#ifdef LIBJPEG_TURBO_VERSION
// Two levels are needed because # does not expand its argument: the outer macro expands the
// version first, and the inner one turns it into text.
#define PELORIN_STR2(x) #x
#define PELORIN_STR(x) PELORIN_STR2(x)
    return std::string("libjpeg-turbo ") + PELORIN_STR(LIBJPEG_TURBO_VERSION);
#else
    return "libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
}

} // namespace pelorin::engine::JPEGEncoder
