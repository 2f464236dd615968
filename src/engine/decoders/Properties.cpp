// Metadata blocks → property dictionary. Metadata never makes an image unreadable: a block that
// exiv2 cannot parse is left out.
#include "engine/decoders/Properties.h"

#include "engine/CHandles.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace pelorin::engine::decoders {

namespace {

// Sets the log level once for the whole process, so repeated calls cost nothing. Both functions
// here that parse metadata call it first; otherwise exiv2 would print its warnings about damaged
// blocks.
void quietExiv2() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Turns one tag into a JSON number or text; null tells buildProperties to leave the tag out. A
// lone integer stays an integer, a lone rational or float becomes a double, and the rest goes
// through exiv2's text form.
nlohmann::json valueOf(const Exiv2::Value& v) {
    switch (v.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        // An array breaks out of the switch and becomes text, so three 16-bit values of 8 give "8
        // 8 8" rather than the first number alone.
        if (v.count() == 1) {
            return v.toLong(0);
        }
        break;
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        if (v.count() == 1) {
            double d = v.toFloat(0);
            // JSON has no form for NaN or infinity, so such a value is dropped.
            if (std::isfinite(d)) {
                return d;
            }
            return nullptr;
        }
        break;
    default: break;
    }
    std::string s = v.toString();
    // Keeps bulky binary tags out of the dictionary: a text of 1024 bytes is kept, one of 1025 is
    // left out.
    if (s.size() > 1024) {
        return nullptr;
    }
    return s;
}

// Gives nothing when lcms cannot open the profile or finds no description in it; the caller then
// omits "ProfileName".
std::optional<std::string> profileDescription(const std::vector<std::uint8_t>& icc) {
    cms::Profile p(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!p) {
        return std::nullopt;
    }
    // The size passed to lcms includes the terminating zero, so a name is cut at 255 characters.
    char text[256] = {0};
    cmsUInt32Number n = cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    if (n == 0 || text[0] == 0) {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace

// Built on the first call and shared from then on, so the reference stays valid. Entries are whole
// exiv2 keys, as exifOfTiff compares them by equality.
const std::vector<std::string>& exifLayoutTags() {
    static const std::vector<std::string> tags = {
        "Exif.Image.ImageWidth",
        "Exif.Image.ImageLength",
        "Exif.Image.BitsPerSample",
        "Exif.Image.Compression",
        "Exif.Image.PhotometricInterpretation",
        "Exif.Image.StripOffsets",
        "Exif.Image.SamplesPerPixel",
        "Exif.Image.RowsPerStrip",
        "Exif.Image.StripByteCounts",
        "Exif.Image.PlanarConfiguration",
        "Exif.Image.TileWidth",
        "Exif.Image.TileLength",
        "Exif.Image.TileOffsets",
        "Exif.Image.TileByteCounts",
        "Exif.Image.SubIFDs",
        "Exif.Image.InterColorProfile",
        "Exif.Image.XMLPacket",
        "Exif.Image.IPTCNAA",
        "Exif.Image.ExtraSamples",
        "Exif.Image.SampleFormat",
        "Exif.Image.Predictor",
        "Exif.Image.JPEGInterchangeFormat",
        "Exif.Image.JPEGInterchangeFormatLength",
    };
    return tags;
}

// Returns the number as stored, without narrowing it to 1 to 8. An absent tag, an empty one, a
// value outside 16 bits and a block exiv2 throws on all end in nothing.
std::optional<std::uint32_t> exifOrientation(const std::vector<std::uint8_t>& exif) {
    quietExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, exif.data(), std::uint32_t(exif.size()));
        auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // toLong(0) needs a first element, hence the count test before it.
        if (it != data.end() && it->count() >= 1) {
            long v = it->toLong(0);
            if (v >= 0 && v <= 0xFFFF) {
                return std::uint32_t(v);
            }
        }
    } catch (const std::exception&) {}
    return std::nullopt;
}

nlohmann::json buildProperties(const Decoded& decoded, std::optional<std::uint32_t> orientation) {
    quietExiv2();
    nlohmann::json props = nlohmann::json::object();
    // decodeTiff returns no image for a multi-page file, so the pixel keys are optional while the
    // rest is still built.
    if (decoded.image) {
        const PixelImage& img = *decoded.image;
        props["PixelWidth"] = img.width();
        props["PixelHeight"] = img.height();
        props["Depth"] = decoded.nativeBits;
        props["HasAlpha"] = img.hasAlpha();
        const ColourSpace& cs = img.colourSpace();
        props["ColorModel"] = cs.model == ColourSpace::Model::grey   ? "Gray"
                              : cs.model == ColourSpace::Model::cmyk ? "CMYK"
                              : cs.model == ColourSpace::Model::lab  ? "Lab"
                                                                     : "RGB";
        if (decoded.isFloat) {
            props["IsFloat"] = true;
        }
        // Tested first because the next line dereferences the profile pointer.
        if (cs.hasProfile()) {
            if (auto name = profileDescription(*cs.icc)) {
                props["ProfileName"] = *name;
            }
        }
    }
    if (orientation) {
        props["Orientation"] = *orientation;
    }
    if (decoded.exif) {
        // Each block has its own try: if one throws, the entries already stored stay and the next
        // block is still read.
        try {
            Exiv2::ExifData data;
            Exiv2::ExifParser::decode(data, decoded.exif->data(), std::uint32_t(decoded.exif->size()));
            for (const auto& d : data) {
                std::string group = d.groupName();
                const char* key = group == "Photo"     ? "{Exif}"
                                  : group == "GPSInfo" ? "{GPS}"
                                  : group == "Image"   ? "{TIFF}"
                                                       : nullptr;
                // Other groups, such as a thumbnail's, have no place in the dictionary. The maker
                // note is skipped before valueOf would spell its bytes out as text.
                if (!key || d.tagName() == "MakerNote") {
                    continue;
                }
                nlohmann::json v = valueOf(d.value());
                if (!v.is_null()) {
                    // Indexing creates the group with its first stored tag, so a group with
                    // nothing to show does not appear.
                    props[key][d.tagName()] = std::move(v);
                }
            }
        } catch (const std::exception&) {}
    }
    if (decoded.iptc) {
        try {
            Exiv2::IptcData data;
            // This parser reports a damaged block by a non-zero return, so the try alone would not
            // catch it.
            if (Exiv2::IptcParser::decode(data, decoded.iptc->data(), std::uint32_t(decoded.iptc->size())) == 0) {
                for (const auto& d : data) {
                    nlohmann::json v = valueOf(d.value());
                    if (!v.is_null()) {
                        props["{IPTC}"][d.tagName()] = std::move(v);
                    }
                }
            }
        } catch (const std::exception&) {}
    }
    return props;
}

} // namespace pelorin::engine::decoders
