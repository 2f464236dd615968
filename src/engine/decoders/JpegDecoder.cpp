// JPEG through libjpeg-turbo: RGB, greyscale and CMYK (Adobe's inverted CMYK put right), with
// the ICC, EXIF, XMP and IPTC markers. A file whose data is damaged or ends early is refused,
// never half drawn: libjpeg only warns about such data and fills what is missing with grey.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/decoders/AreaReduction.h"
#include "engine/decoders/Decoder.h"

namespace pelorin::engine::decoders {

namespace {

struct JpegFailure {
    std::string message;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX] = {0};
    (*cinfo->err->format_message)(cinfo, text);
    throw JpegFailure{text};
}

// Warnings that say nothing about the pixels: an unknown colour transform code or JFIF
// revision, a damaged ICC marker (metadata never makes an image unreadable), and padding
// between the last scan and the end-of-image marker.
bool harmless(const jpeg_error_mgr& err) {
    switch (err.msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC: return true;
    case JWRN_EXTRANEOUS_DATA: return err.msg_parm.i[1] == 0xD9;
    default: return false;
    }
}

void emitMessage(j_common_ptr cinfo, int level) {
    // Every other warning means corrupt or missing data, which libjpeg would fill with grey.
    if (level < 0 && !harmless(*cinfo->err)) {
        errorExit(cinfo);
    }
}

// A progressive file cut between two scans still decodes without a warning, only blurred: each
// coefficient that a scan began must also have had its last refinement, and DC must be there.
bool progressionComplete(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode || !cinfo.coef_bits) {
        return true;
    }
    for (int c = 0; c < cinfo.num_components; ++c) {
        if (cinfo.coef_bits[c][0] < 0) {
            return false;
        }
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (cinfo.coef_bits[c][k] > 0) {
                return false;
            }
        }
    }
    return true;
}

struct DecompressDeleter {
    void operator()(jpeg_decompress_struct* c) const {
        jpeg_destroy_decompress(c);
        delete c;
    }
};

// The IPTC-IIM block inside Photoshop's image resources (resource 0x0404).
std::optional<std::vector<std::uint8_t>> iptcFromPhotoshop(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i + 12 <= n && std::memcmp(p + i, "8BIM", 4) == 0) {
        unsigned id = (unsigned(p[i + 4]) << 8) | p[i + 5];
        std::size_t nameLen = p[i + 6];
        std::size_t at = i + 6 + ((nameLen + 2) & ~std::size_t(1));
        if (at + 4 > n) {
            break;
        }
        std::size_t size = (std::size_t(p[at]) << 24) | (std::size_t(p[at + 1]) << 16) | (std::size_t(p[at + 2]) << 8) |
                           std::size_t(p[at + 3]);
        at += 4;
        if (size > n - at) {
            break;
        }
        if (id == 0x0404) {
            return std::vector<std::uint8_t>(p + at, p + at + size);
        }
        i = at + ((size + 1) & ~std::size_t(1));
    }
    return std::nullopt;
}

} // namespace

namespace {

// Image 0, or with `reduceWidth` set that image area-averaged to reduceWidth × reduceHeight: then
// libjpeg's DCT scaling does the first part (never below twice the wanted size, so the averaging
// that follows decides the result) and the rows pass through the averaging one at a time.
Decoded decodeJpegImage(std::span<const std::uint8_t> bytes, const Limits& limits, int reduceWidth, int reduceHeight) {
    Decoded out;
    out.container = Container::jpeg;
    jpeg_error_mgr err{};
    std::unique_ptr<jpeg_decompress_struct, DecompressDeleter> cinfo;
    try {
        auto* raw = new jpeg_decompress_struct{};
        raw->err = jpeg_std_error(&err);
        err.error_exit = errorExit;
        err.emit_message = emitMessage;
        jpeg_create_decompress(raw);
        cinfo.reset(raw);
        jpeg_mem_src(cinfo.get(), bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_save_markers(cinfo.get(), JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(cinfo.get(), JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(cinfo.get(), JPEG_APP0 + 13, 0xFFFF);
        jpeg_read_header(cinfo.get(), TRUE);
        out.frameCount = 1;
        checkSize(cinfo->image_width, cinfo->image_height, limits);

        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
            static const char xmpId[] = "http://ns.adobe.com/xap/1.0/";
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0 &&
                !out.exif) {
                out.exif = exifPayload(m->data, m->data_length);
            } else if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof xmpId &&
                       std::memcmp(m->data, xmpId, sizeof xmpId) == 0 && !out.xmp) {
                out.xmp = std::string(reinterpret_cast<const char*>(m->data) + sizeof xmpId,
                                      m->data_length - sizeof xmpId);
            } else if (m->marker == JPEG_APP0 + 13 && m->data_length > 14 &&
                       std::memcmp(m->data, "Photoshop 3.0\0", 14) == 0 && !out.iptc) {
                out.iptc = iptcFromPhotoshop(m->data + 14, m->data_length - 14);
            }
        }
        std::vector<std::uint8_t> icc;
        {
            JOCTET* iccData = nullptr;
            unsigned int iccLen = 0;
            if (jpeg_read_icc_profile(cinfo.get(), &iccData, &iccLen) && iccData) {
                icc.assign(iccData, iccData + iccLen);
                std::free(iccData);
            }
        }

        int channels = 3;
        ColourSpace::Model model = ColourSpace::Model::rgb;
        if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
            cinfo->out_color_space = JCS_GRAYSCALE;
            channels = 1;
            model = ColourSpace::Model::grey;
        } else if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
            cinfo->out_color_space = JCS_CMYK;
            channels = 4;
            model = ColourSpace::Model::cmyk;
        } else {
            cinfo->out_color_space = JCS_RGB;
        }
        ColourSpace space = icc.empty() ? (model == ColourSpace::Model::rgb ? untaggedSRGB()
                                                                            : ColourSpace{model, nullptr, std::nullopt})
                                        : ColourSpace::embedded(model, std::move(icc));
        if (model == ColourSpace::Model::grey && !space.hasProfile()) {
            space.standard = ColourSpace::Standard::genericGrayGamma2_2;
        } else if (model == ColourSpace::Model::cmyk && !space.hasProfile()) {
            space.standard = ColourSpace::Standard::genericCMYK;
        }
        const int fullWidth = int(cinfo->image_width), fullHeight = int(cinfo->image_height);
        const int wantWidth = reducedSide(fullWidth, reduceWidth), wantHeight = reducedSide(fullHeight, reduceHeight);
        const bool reducing = reduceWidth > 0 && (wantWidth < fullWidth || wantHeight < fullHeight);
        if (reducing) {
            for (unsigned m = 1; m <= 8; ++m) {
                if (long(fullWidth) * m >= 16L * wantWidth && long(fullHeight) * m >= 16L * wantHeight) {
                    cinfo->scale_num = m;
                    cinfo->scale_denom = 8;
                    break;
                }
            }
        }
        jpeg_start_decompress(cinfo.get());
        // Adobe writes CMYK inverted (0 = full ink).
        const bool inverted = channels == 4 && cinfo->saw_Adobe_marker;
        auto invert = [&](std::uint8_t* r, std::size_t n) {
            if (inverted)
                for (std::size_t i = 0; i < n; ++i) r[i] = std::uint8_t(255 - r[i]);
        };
        const int width = int(cinfo->output_width), height = int(cinfo->output_height);
        if (reducing) {
            // The scaled rows stand for image_width × scale of the picture; the last column and row
            // only for part of a pixel.
            const double scale = double(cinfo->scale_num) / cinfo->scale_denom;
            const double extentWidth = std::min(double(width), fullWidth * scale);
            const double extentHeight = std::min(double(height), fullHeight * scale);
            AreaReduction reduction(width, height, extentWidth, extentHeight, std::min(wantWidth, width),
                                    std::min(wantHeight, height), channels, 8, false, std::move(space));
            std::vector<std::uint8_t> buffer(std::size_t(width) * std::size_t(channels));
            while (cinfo->output_scanline < cinfo->output_height) {
                JSAMPROW row = buffer.data();
                if (jpeg_read_scanlines(cinfo.get(), &row, 1) != 1) throw DecodeError("the JPEG data ends early");
                invert(row, buffer.size());
                reduction.add(row);
            }
            if (!progressionComplete(*cinfo)) throw DecodeError("the progressive JPEG data ends early");
            jpeg_finish_decompress(cinfo.get());
            out.image = reduction.finish();
        } else {
            PixelImage img = PixelImage::create(width, height, channels, 8, false, std::move(space));
            while (cinfo->output_scanline < cinfo->output_height) {
                JSAMPROW row = img.row(int(cinfo->output_scanline));
                if (jpeg_read_scanlines(cinfo.get(), &row, 1) != 1) {
                    throw DecodeError("the JPEG data ends early");
                }
            }
            if (!progressionComplete(*cinfo)) {
                throw DecodeError("the progressive JPEG data ends early");
            }
            jpeg_finish_decompress(cinfo.get());
            for (int y = 0; y < img.height(); ++y) invert(img.row(y), img.rowBytes());
            out.image = std::move(img);
        }
        out.nativeBits = 8;
    } catch (const JpegFailure& f) {
        throw DecodeError("JPEG: " + f.message);
    }
    return out;
}

} // namespace

Decoded decodeJpeg(std::span<const std::uint8_t> bytes, const Limits& limits) {
    return decodeJpegImage(bytes, limits, 0, 0);
}

Decoded decodeJpegReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits) {
    return decodeJpegImage(bytes, limits, width, height);
}

} // namespace pelorin::engine::decoders
