/*
 * Prepares the EXIF, XMP and IPTC blocks for an output image from those of its source. Each path
 * decodes a block with exiv2 and gives nothing when the result can't be used; the EXIF and XMP
 * paths then edit the decoded tags and encode them again, while IPTC bytes are only tested. The
 * three XMP functions share exiv2's process-wide state, so each takes one mutex and runs the
 * one-time setup before it parses. The helpers rely on that and take no lock themselves.
 */
#include "engine/OutputMetadata.h"

#include "engine/decoders/Properties.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace pelorin::engine::OutputMetadata {

namespace {

// exiv2's XMP toolkit keeps process-wide state (namespace registry); one caller at a time.
std::mutex& xmpMutex() {
    static std::mutex m;
    return m;
}

// Call with xmpMutex held and before any other XMP work. The registration error is swallowed
// inside the call_once body, because an exception leaving it would keep the flag unset and run the
// setup again on the next call.
void initialiseXMP() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // exiv2 names this namespace "iptcExt" in keys and writes the standard prefix.
        try {
            Exiv2::XmpProperties::registerNs(iptcExtensionNamespace, "Iptc4xmpExt");
        } catch (const Exiv2::AnyError&) {}
    });
}

// exiv2 reports a bad packet either by a non-zero code or by throwing; both become an empty
// result. The caller must hold xmpMutex.
std::optional<Exiv2::XmpData> parse(const std::string& packet) {
    Exiv2::XmpData data;
    try {
        if (Exiv2::XmpParser::decode(data, packet) != 0) return std::nullopt;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::string> serialise(Exiv2::XmpData& data) {
    std::string packet;
    try {
        if (Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::useCompactFormat) != 0) return std::nullopt;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    return packet;
}

// Looks up the namespace URI behind a property's prefix, so that callers compare URIs rather than
// prefixes. An unknown prefix gives an empty string, which matches none of them.
std::string namespaceOf(const Exiv2::Xmpdatum& d) {
    try {
        return Exiv2::XmpProperties::ns(d.groupName());
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

} // namespace

const std::set<std::string>& xmpExifFamilyNamespaces() {
    static const std::set<std::string> namespaces{
        "http://ns.adobe.com/exif/1.0/",
        "http://ns.adobe.com/exif/1.0/aux/",
        "http://ns.adobe.com/tiff/1.0/",
        "http://cipa.jp/exif/1.0/",
    };
    return namespaces;
}

std::optional<std::string> resolvedXMP(const std::optional<std::string>& xmp, const ColourPolicy& policy) {
    if (!xmp) return std::nullopt;
    // Held to the end of the function, since parsing, the namespace lookups and serialising all
    // use the shared registry.
    std::lock_guard lock(xmpMutex());
    initialiseXMP();
    auto data = parse(*xmp);
    if (!data) return std::nullopt; // what the parser refused cannot be filtered, so none of it is copied
    (*data)["Xmp.tiff.Orientation"] = "1";
    const bool stripEXIF = policy.exif == MetadataToggle::strip;
    const bool stripGPS = policy.gps == MetadataToggle::strip;
    if (stripEXIF || stripGPS) {
        const auto& family = xmpExifFamilyNamespaces();
        // Erasing yields the next element, so the loop header doesn't advance and neighbouring
        // matches are all tested. When EXIF is stripped, the Orientation set above goes as well,
        // because tiff belongs to the family.
        for (auto it = data->begin(); it != data->end();) {
            const std::string ns = namespaceOf(*it);
            bool drop = false;
            if (!ns.empty()) {
                if (stripEXIF && family.count(ns)) drop = true;
                // A prefix test: rfind from position 0 can match only at the start, so GPSLatitude
                // is dropped and Flash stays.
                if (stripGPS && ns == "http://ns.adobe.com/exif/1.0/" && it->tagName().rfind("GPS", 0) == 0)
                    drop = true;
            }
            it = drop ? data->erase(it) : it + 1;
        }
    }
    return serialise(*data);
}

std::optional<std::string> xmpWithDisclosure(const std::optional<std::string>& xmp) {
    std::lock_guard lock(xmpMutex());
    initialiseXMP();
    Exiv2::XmpData data;
    if (xmp) {
        if (auto parsed = parse(*xmp)) data = *parsed;
    }
    try {
        // Replace any earlier value, whatever prefix the packet used for the namespace.
        for (auto it = data.begin(); it != data.end();)
            it = (namespaceOf(*it) == iptcExtensionNamespace && it->tagName() == "DigitalSourceType") ? data.erase(it)
                                                                                                      : it + 1;
        // The prefix in this key resolves through the registration made in initialiseXMP. If exiv2
        // doesn't know it, the key throws and the caller gets nothing rather than a packet without
        // the mark.
        data["Xmp.Iptc4xmpExt.DigitalSourceType"] = digitalSourceType;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    return serialise(data);
}

std::optional<std::string> xmpValue(const std::string& packet, const std::string& namespaceURI,
                                    const std::string& property) {
    std::lock_guard lock(xmpMutex());
    initialiseXMP();
    auto data = parse(packet);
    if (!data) return std::nullopt;
    // The first match in packet order wins. The cheap name comparison comes first, so namespaces
    // are looked up only for properties of that name.
    for (const auto& d : *data)
        if (d.tagName() == property && namespaceOf(d) == namespaceURI) return d.toString();
    return std::nullopt;
}

namespace {

// The tags a JPEG's EXIF must hold (EXIF 2.3, table 17) that a block from another kind of file may
// lack; a value already there is kept.
void addRequiredForJpeg(Exiv2::ExifData& exif) {
    auto missing = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)) == exif.end(); };
    // Adds a tag only when absent. The text is parsed according to the type: "72/1" as a fraction,
    // and for byte types a list of decimal values, so "48 49 48 48" gives four bytes.
    auto put = [&](const char* key, Exiv2::TypeId type, const char* text) {
        if (!missing(key)) return;
        auto value = Exiv2::Value::create(type);
        value->read(text);
        exif.add(Exiv2::ExifKey(key), value.get());
    };
    auto inGroup = [&](const char* group) {
        return std::any_of(exif.begin(), exif.end(), [&](const Exiv2::Exifdatum& d) { return d.groupName() == group; });
    };
    // Version tags are added only to folders that already have entries. exifBlock removes GPS tags
    // before it calls this, so a stripped GPS folder isn't brought back by its version tag.
    const bool photo = inGroup("Photo"), gps = inGroup("GPSInfo");
    put("Exif.Image.XResolution", Exiv2::unsignedRational, "72/1");
    put("Exif.Image.YResolution", Exiv2::unsignedRational, "72/1");
    put("Exif.Image.ResolutionUnit", Exiv2::unsignedShort, "2");
    put("Exif.Image.YCbCrPositioning", Exiv2::unsignedShort, "1"); // centred, as libjpeg samples
    if (photo) {
        put("Exif.Photo.ExifVersion", Exiv2::undefined, "48 50 51 50"); // "0232"
        put("Exif.Photo.ComponentsConfiguration", Exiv2::undefined, "1 2 3 0");
        put("Exif.Photo.FlashpixVersion", Exiv2::undefined, "48 49 48 48"); // "0100"
        put("Exif.Photo.ColorSpace", Exiv2::unsignedShort, "65535");        // uncalibrated: the ICC profile says
    }
    if (gps) put("Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 3 0 0");
}

} // namespace

std::optional<std::vector<std::uint8_t>> exifBlock(const SourceImage& source, const ColourPolicy& policy, int width,
                                                   int height, std::optional<ExportFormat> format) {
    if (policy.exif == MetadataToggle::strip || !source.exif || source.exif->empty()) return std::nullopt;
    Exiv2::ExifData exif;
    try {
        Exiv2::ExifParser::decode(exif, source.exif->data(), static_cast<std::uint32_t>(source.exif->size()));
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    // Tags that describe the source file's own layout or duplicate what the writer embeds.
    for (const std::string& key : decoders::exifLayoutTags()) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) exif.erase(it);
    }
    // Measured after the layout tags are gone: a block whose Photo tags were all of that kind
    // counts as having none, and no Photo folder is made just to hold the dimensions.
    const bool hadPhoto = std::any_of(exif.begin(), exif.end(),
                                      [](const Exiv2::Exifdatum& d) { return d.groupName() == "Photo"; });
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        const bool thumbnail = group == "Thumbnail"; // IFD1
        // GPSTag is the entry in the main image folder that points to the GPS folder, so it has to
        // go along with the folder's own tags.
        const bool gps = policy.gps == MetadataToggle::strip &&
                         (group == "GPSInfo" || it->key() == "Exif.Image.GPSTag");
        it = (thumbnail || gps) ? exif.erase(it) : std::next(it);
    }
    // The integer's width sets the tag's stored type: 16 bits here for a SHORT, 32 bits below for
    // LONG dimensions.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    if (hadPhoto) {
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    }
    // Runs after all removals, so it fills gaps in what will really be written. With no format
    // given the comparison is false and nothing is added.
    if (format == ExportFormat::jpeg) addRequiredForJpeg(exif);
    Exiv2::Blob blob;
    try {
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    if (blob.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

std::optional<std::vector<std::uint8_t>> iptcBlock(const SourceImage& source) {
    if (!source.iptc || source.iptc->empty()) return std::nullopt;
    // Passed through unchanged, but only a block exiv2 reads: what it cannot read, nobody checked.
    try {
        Exiv2::IptcData data;
        // Decoding serves only as a test, and its result is thrown away. A non-zero code, an
        // exception or a block without any data sets all lead to nothing; otherwise the source's
        // own bytes are returned, not a re-encoding.
        if (Exiv2::IptcParser::decode(data, source.iptc->data(), static_cast<std::uint32_t>(source.iptc->size())) !=
                0 ||
            data.empty())
            return std::nullopt;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    }
    return source.iptc;
}

} // namespace pelorin::engine::OutputMetadata
