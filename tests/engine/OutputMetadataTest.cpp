/*
 * Checks how a source image's metadata is filtered and rewritten for an output file: XMP packets,
 * EXIF and IPTC blocks, and the AI disclosure mark. Inputs are built in memory, as text or through
 * Exiv2, and XMP and EXIF results are read back value by value, so their layout is mostly free to
 * change. Policy filtering comes first and the mark is added to its result; an absent packet is
 * valid input for marking and produces a new one. Input that cannot be parsed is dropped instead
 * of being copied through.
 */
#include "engine/OutputMetadata.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace pelorin::engine;
namespace OM = pelorin::engine::OutputMetadata;

namespace {

// One packet with properties from four schemas, so a test can tell which of them a policy removes:
// exif, tiff and exifEX go together when EXIF is stripped, while xmp:Rating has to survive.
const std::string kPacket =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
 xmlns:exifEX="http://cipa.jp/exif/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
 exif:GPSLatitude="10,20.5N" exif:GPSAltitude="100/1" exif:DateTimeOriginal="2020-01-02T03:04:05"
 tiff:Orientation="8" tiff:Make="Cam" exifEX:LensModel="L" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>)";

// Only the two switches these tests vary are set; the rest keep the defaults of ColourPolicy.
ColourPolicy with(MetadataToggle exif, MetadataToggle gps) {
    ColourPolicy p;
    p.exif = exif;
    p.gps = gps;
    return p;
}

Exiv2::ExifData decodeExif(const std::vector<std::uint8_t>& block) {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, block.data(), static_cast<std::uint32_t>(block.size()));
    return data;
}

// findKey leaves the data alone, whereas operator[] on ExifData adds a missing key, so absence has
// to be tested this way.
bool has(const Exiv2::ExifData& d, const char* key) { return d.findKey(Exiv2::ExifKey(key)) != d.end(); }

} // namespace

TEST(OutputMetadataTest, ResolvedXMPFiltersByPolicy) {
    EXPECT_FALSE(OM::resolvedXMP(std::nullopt, ColourPolicy()));
    // GPS stripped, EXIF kept: only exif:GPS* go; orientation becomes 1.
    auto gpsOnly = OM::resolvedXMP(kPacket, with(MetadataToggle::keep, MetadataToggle::strip));
    // Stops the test here if the packet was dropped, since the checks below dereference it.
    ASSERT_TRUE(gpsOnly);
    EXPECT_FALSE(OM::xmpValue(*gpsOnly, OM::exifNamespace, "GPSLatitude"));
    EXPECT_FALSE(OM::xmpValue(*gpsOnly, OM::exifNamespace, "GPSAltitude"));
    EXPECT_EQ(OM::xmpValue(*gpsOnly, OM::exifNamespace, "DateTimeOriginal"), "2020-01-02T03:04:05");
    EXPECT_EQ(OM::xmpValue(*gpsOnly, OM::tiffNamespace, "Orientation"), "1");
    EXPECT_EQ(OM::xmpValue(*gpsOnly, "http://cipa.jp/exif/1.0/", "LensModel"), "L");
    // EXIF stripped: the whole EXIF family goes, other schemas stay.
    auto noExif = OM::resolvedXMP(kPacket, with(MetadataToggle::strip, MetadataToggle::keep));
    ASSERT_TRUE(noExif);
    // With EXIF stripped the orientation is removed altogether, not reset to 1 as in the case
    // above.
    const std::pair<const char*, const char*> gone[] = {{OM::exifNamespace, "DateTimeOriginal"},
                                                        {OM::tiffNamespace, "Make"},
                                                        {OM::tiffNamespace, "Orientation"},
                                                        {"http://cipa.jp/exif/1.0/", "LensModel"}};
    for (auto [ns, name] : gone) EXPECT_FALSE(OM::xmpValue(*noExif, ns, name)) << name;
    EXPECT_EQ(OM::xmpValue(*noExif, "http://ns.adobe.com/xap/1.0/", "Rating"), "4");
    // Everything kept: only the orientation changes.
    auto kept = OM::resolvedXMP(kPacket, with(MetadataToggle::keep, MetadataToggle::keep));
    EXPECT_EQ(OM::xmpValue(*kept, OM::exifNamespace, "GPSLatitude"), "10,20.5N");
}

TEST(OutputMetadataTest, APacketTheParserRefusesIsDroppedUnderEveryPolicy) {
    // The parser refuses a DOCTYPE: copied through, this one would carry its location and a
    // stale orientation into the output whatever the policy says.
    const std::string doctype = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<!DOCTYPE x [ <!ENTITY place "51,30.0N"> ]>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
 exif:GPSLatitude="51,30.0N" exif:GPSLongitude="0,7.5W" tiff:Orientation="6"/>
</rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
    // Three ways to be refused: XML with a DOCTYPE, text that is not XML, and a good packet cut
    // off halfway.
    const std::string packets[] = {doctype, "<not xmp", kPacket.substr(0, kPacket.size() / 2)};
    constexpr auto K = MetadataToggle::keep, S = MetadataToggle::strip;
    for (const auto& packet : packets) {
        for (auto [exif, gps] : {std::pair{K, K}, {K, S}, {S, K}, {S, S}}) {
            EXPECT_EQ(OM::resolvedXMP(packet, with(exif, gps)), std::nullopt) << packet;
        }
        // The AI mark still goes out, in a packet of its own.
        const auto marked = OM::xmpWithDisclosure(OM::resolvedXMP(packet, ColourPolicy()));
        ASSERT_TRUE(marked);
        EXPECT_EQ(OM::xmpValue(*marked, OM::iptcExtensionNamespace, "DigitalSourceType"), OM::digitalSourceType);
        // Searches the raw text and not the parsed properties, so a leftover in any form or
        // namespace is caught.
        EXPECT_EQ(marked->find("GPS"), std::string::npos) << *marked;
        EXPECT_EQ(marked->find("Orientation"), std::string::npos) << *marked;
    }
}

TEST(OutputMetadataTest, OnlyAReadableIPTCBlockPassesThrough) {
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Headline"] = "Harbour";
    const Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
    SourceImage source;
    // Copies the bytes out of Exiv2's buffer; the comparison below then demands that a readable
    // block come back byte for byte.
    source.iptc = std::vector<std::uint8_t>(encoded.pData_, encoded.pData_ + encoded.size_);
    EXPECT_EQ(OM::iptcBlock(source), source.iptc);
    source.iptc = std::vector<std::uint8_t>{0x1C, 0x02, 0x69, 0xFF, 0xFF, 'x'}; // a record longer than the block
    EXPECT_EQ(OM::iptcBlock(source), std::nullopt);
    source.iptc.reset();
    EXPECT_EQ(OM::iptcBlock(source), std::nullopt);
}

TEST(OutputMetadataTest, DisclosureMark) {
    const auto fresh = OM::xmpWithDisclosure(std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(OM::xmpValue(*fresh, OM::iptcExtensionNamespace, "DigitalSourceType"), OM::digitalSourceType);
    // xmpValue looks up by namespace and would accept any prefix, so the prefix itself is checked
    // in the text.
    EXPECT_NE(fresh->find("Iptc4xmpExt:DigitalSourceType"), std::string::npos);
    const auto added = OM::xmpWithDisclosure(kPacket);
    EXPECT_EQ(OM::xmpValue(*added, "http://ns.adobe.com/xap/1.0/", "Rating"), "4");
    EXPECT_EQ(OM::xmpValue(*added, OM::iptcExtensionNamespace, "DigitalSourceType"), OM::digitalSourceType);
    // Marking twice replaces rather than repeats.
    const auto twice = OM::xmpWithDisclosure(added);
    // Equal first and last positions mean the name does not appear twice. That also relies on the
    // property being written as an attribute, since an element with text would repeat the name in
    // its closing tag.
    EXPECT_EQ(twice->find("DigitalSourceType"), twice->rfind("DigitalSourceType"));
    // A broken packet still gets a mark of its own.
    EXPECT_TRUE(
        OM::xmpValue(*OM::xmpWithDisclosure(std::string("garbage")), OM::iptcExtensionNamespace, "DigitalSourceType"));
    // Pins the length of the list, so a schema added or removed shows up here.
    EXPECT_EQ(OM::xmpExifFamilyNamespaces().size(), 4u);
}

TEST(OutputMetadataTest, ExifBlockForTheOutput) {
    // The source says 100×50 with orientation 6, values that are wrong for the 400×200 output
    // below. They must be rewritten, while the camera make has to come through untouched.
    Exiv2::ExifData src;
    src["Exif.Image.Make"] = "Cam";
    src["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    src["Exif.Image.ImageWidth"] = static_cast<std::uint32_t>(100);
    src["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(100);
    src["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(50);
    src["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::Blob blob;
    // Big-endian on purpose of coverage: the round-trip tests encode little-endian, and the block
    // states its own byte order.
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, src);
    SourceImage source;
    source.exif = std::vector<std::uint8_t>(blob.begin(), blob.end());

    auto block = OM::exifBlock(source, ColourPolicy(), 400, 200);
    ASSERT_TRUE(block);
    auto out = decodeExif(*block);
    // 1 means the pixels are shown as stored; keeping 6 would make viewers turn the output again.
    EXPECT_EQ(out["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(out["Exif.Photo.PixelXDimension"].toLong(), 400);
    EXPECT_EQ(out["Exif.Photo.PixelYDimension"].toLong(), 200);
    EXPECT_EQ(out["Exif.Image.Make"].toString(), "Cam");
    // The default policy strips the location even though it keeps the rest of EXIF.
    EXPECT_FALSE(has(out, "Exif.GPSInfo.GPSLatitudeRef"));
    // ImageWidth describes the layout of the source file, so it is removed, unlike the two
    // PixelDimension tags, which are updated.
    EXPECT_FALSE(has(out, "Exif.Image.ImageWidth"));

    ColourPolicy keepGPS;
    keepGPS.gps = MetadataToggle::keep;
    EXPECT_TRUE(has(decodeExif(*OM::exifBlock(source, keepGPS, 4, 2)), "Exif.GPSInfo.GPSLatitudeRef"));

    ColourPolicy noExif;
    noExif.exif = MetadataToggle::strip;
    // Stripping EXIF gives no block at all, not an empty one.
    EXPECT_FALSE(OM::exifBlock(source, noExif, 4, 2));
    source.exif = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_FALSE(OM::exifBlock(source, ColourPolicy(), 4, 2)); // not a TIFF structure
    source.exif.reset();
    EXPECT_FALSE(OM::exifBlock(source, ColourPolicy(), 4, 2));
}
