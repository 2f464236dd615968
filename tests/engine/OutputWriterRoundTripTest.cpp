// Writes every format under several policies and reads the files back with the project's own
// decoders and with exiftool, independently of the code that wrote them.
#include "engine/AIDetailWording.h"
#include "engine/OutputMetadata.h"
#include "engine/OutputWriter.h"
#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace pelorin::engine;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Holds a location, a stale orientation, a lens name in the aux schema and a title. The title
// shows whether the source's XMP survived, and the lens whether EXIF-like XMP properties were
// filtered out.
const char* kSourceXMP = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:aux="http://ns.adobe.com/exif/1.0/aux/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
   exif:GPSLatitude="10,20.5N"
   exif:DateTimeOriginal="2020-01-02T03:04:05"
   tiff:Orientation="6"
   aux:Lens="Test Lens 50mm"
   xmp:CreatorTool="Pelorin Tests">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour at dusk</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// A small EXIF block whose orientation and 16×12 size do not fit the images written in these
// tests, so values copied through unchanged would be noticed.
std::vector<std::uint8_t> sourceExif() {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "PelorinCam";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(16);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(12);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue::AutoPtr(new Exiv2::URationalValue()).get()
                                           ? "10/1 20/1 30/1"
                                           : "";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return {blob.begin(), blob.end()};
}

PixelImage gradient(int w, int h, int bits, bool alpha, ColourSpace cs = ColourSpace::displayP3()) {
    auto img = PixelImage::create(w, h, alpha ? 4 : 3, bits, alpha, std::move(cs));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < img.channels(); ++c) {
                // Colour ramps across the width, shifted by 40 per channel and 1 per row, wrapping
                // at 256: at x = 39 of 40, channel 1, row 0 it is (255 + 40) % 256 = 39. Alpha is
                // 255 in the left half and 128 in the right. The max keeps a width of 1 from
                // dividing by zero.
                const int v8 = c == 3 ? (x < w / 2 ? 255 : 128) : ((x * 255 / std::max(w - 1, 1)) + c * 40 + y) % 256;
                // Multiplying by 257 spreads 8 bits over 16 exactly: 255 becomes 65535 and 128
                // becomes 32896.
                if (bits == 16) img.row16(y)[x * img.channels() + c] = static_cast<std::uint16_t>(v8 * 257);
                else img.row(y)[x * img.channels() + c] = static_cast<std::uint8_t>(v8);
            }
    return img;
}

// A source file on disk with metadata as a loader would have read it.
SourceImage makeSource(const fs::path& dir, int bits = 8) {
    SourceImage s;
    s.path = dir / "source.jpg";
    pelorin::testkit::writeText(s.path, "not really a photo, but hashed like one");
    // Hashed after the text is written, so the record agrees with the file on disk.
    s.sourceHash = pelorin::platform::files::sha256File(s.path);
    s.bitsPerComponent = bits;
    // The same 6 as in the EXIF block and the XMP packet, so each of the three places an
    // orientation could be copied from is stale.
    s.orientation = 6;
    s.exif = sourceExif();
    s.xmpMetadata = kSourceXMP;
    return s;
}

json exiftool(const fs::path& file) {
    // -j gives JSON, -n plain numbers in place of descriptions, -a keeps duplicate tags and -G1
    // puts the group before each name. Duplicates matter because one value may sit in both EXIF
    // and XMP.
    const std::string out = pelorin::testkit::runProcess({"exiftool", "-j", "-n", "-a", "-G1", file.string()},
                                                         std::chrono::minutes(2))
                                .output;
    // Parsing without exceptions turns bad output into an empty object. exiftool returns an array
    // with one object per file, so the first element is the answer for this file.
    auto parsed = json::parse(out, nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed[0] : json::object();
}

// Values of every tag named `name` in any group.
std::vector<json> tags(const json& obj, const std::string& name) {
    std::vector<json> out;
    for (auto& [k, v] : obj.items()) {
        // Keys look like "XMP-dc:Title"; what follows the last colon is the tag name, and a key
        // without a colon is compared whole.
        const auto colon = k.rfind(':');
        if ((colon == std::string::npos ? k : k.substr(colon + 1)) == name) out.push_back(v);
    }
    return out;
}

// Asks the shell whether the tool can be found and discards the output; tests that need it skip
// themselves if not.
bool hasToolsOnPath() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

// One row of the policy table: the inputs first, then what the written file must contain. The
// flags are positional in the table, so a reordered field silently changes the meaning of every
// row.
struct PolicyCase {
    const char* name;
    ColourPolicy policy;
    std::vector<std::string> ids;
    bool mask;
    // Expectations.
    bool exif, gps, xmpTitle, disclosure, icc;
};

// All four parameters have the same type, so the compiler will not catch a swap. The order is icc,
// exif, xmp, gps.
ColourPolicy policy(MetadataToggle icc, MetadataToggle exif, MetadataToggle xmp, MetadataToggle gps) {
    ColourPolicy p;
    p.icc = icc;
    p.exif = exif;
    p.xmp = xmp;
    p.gps = gps;
    return p;
}

constexpr auto K = MetadataToggle::keep;
constexpr auto S = MetadataToggle::strip;

} // namespace

TEST(OutputWriterRoundTripTest, EveryFormatUnderEveryPolicy) {
    if (!hasToolsOnPath()) GTEST_SKIP() << "exiftool is not installed (scripts/bootstrap installs it)";
    pelorin::testkit::TempDir dir;
    const SourceImage source = makeSource(dir.path());
    // The two claims behave differently. The export claim leaves its mark even when XMP is
    // stripped, in a packet that holds nothing else of the source, whereas the cut-out claim is
    // marked only in the row that keeps XMP.
    const PolicyCase cases[] = {
        {"defaults+AI", ColourPolicy(), {"CLAIM-ESTIMATE-EXPORT"}, false, true, false, true, true, true},
        {"strip all", policy(S, S, S, S), {}, false, false, false, false, false, false},
        {"strip all+AI", policy(S, S, S, S), {"CLAIM-ESTIMATE-EXPORT"}, false, false, false, false, true, false},
        {"keep gps+cut-out", policy(K, K, K, K), {"CLAIM-BGREMOVE"}, true, true, true, true, true, true},
        {"cut-out xmp stripped", policy(K, K, S, S), {"CLAIM-BGREMOVE"}, true, true, false, false, false, true},
        {"exif stripped", policy(K, S, K, K), {}, false, false, false, true, false, true},
    };
    for (auto format : ExportFormat::allCases()) {
        // Formats that cannot be written in this setup are passed over, not counted as failures.
        if (!format.isWritable()) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format.rawValue()) + " / " + c.name);
            // JPEG cannot store alpha, so it gets a three-channel image and the report must not
            // claim that anything was flattened.
            const PixelImage image = gradient(40, 24, 8, /*alpha=*/format != ExportFormat::jpeg);
            const fs::path out = dir / (std::string(c.name) + "." + std::string(format.fileExtension()));
            OutputWriter::WriteOptions o;
            o.format = format;
            o.colourPolicy = c.policy;
            o.aiDisclosureIDs = c.ids;
            if (c.mask) o.backgroundRemovalMask = json{{"mask_sha256", "abc"}};
            EncodeReport report = OutputWriter::write(image, out, source, o);
            // The report has to repeat the policy and the claims as they were given, so a caller
            // can record what was applied.
            EXPECT_EQ(report.colourPolicyApplied, c.policy);
            EXPECT_EQ(report.aiDisclosure, c.ids);
            EXPECT_EQ(report.formatWritten, format.rawValue());
            EXPECT_FALSE(report.encoderLibrary.empty());
            EXPECT_EQ(report.jpeg.has_value(), format == ExportFormat::jpeg);
            EXPECT_FALSE(report.flattenColourUsed); // no image handed to JPEG here carries alpha

            // Our own decoders.
            const auto bytes = pelorin::platform::files::readBytes(out);
            const auto decoded = decoders::decode(bytes);
            // Fatal, because the lines below dereference the image.
            ASSERT_TRUE(decoded.image);
            EXPECT_EQ(decoded.image->width(), 40);
            EXPECT_EQ(decoded.image->height(), 24);
            if (format != ExportFormat::tiff) { // a TIFF's first directory always holds orientation and resolution
                EXPECT_EQ(decoded.exif.has_value(), c.exif);
            }
            // A file without a profile decodes as the named sRGB space, an embedded one without a name.
            EXPECT_EQ(!decoded.image->colourSpace().standard.has_value(), c.icc);
            // A packet is present if the source's XMP was kept or a mark was added; with neither,
            // the file must hold no XMP at all, not even an empty packet.
            EXPECT_EQ(decoded.xmp.has_value(), c.xmpTitle || c.disclosure);

            // exiftool, independently.
            const json meta = exiftool(out);
            // An empty object means exiftool failed or printed something unreadable. Without this
            // stop, the checks for absent tags would pass for the wrong reason.
            ASSERT_FALSE(meta.empty());
            EXPECT_EQ(!tags(meta, "Make").empty(), c.exif);
            // The lookup ignores groups, so this covers the location in EXIF and in XMP together.
            EXPECT_EQ(!tags(meta, "GPSLatitude").empty(), c.gps) << meta.dump();
            EXPECT_EQ(!tags(meta, "Title").empty(), c.xmpTitle);
            // The lens is stored in XMP but belongs to the EXIF family, so it needs both switches:
            // with EXIF stripped and XMP kept, the title stays and the lens goes.
            EXPECT_EQ(!tags(meta, "Lens").empty(), c.xmpTitle && c.exif);
            const auto dst = tags(meta, "DigitalSourceType");
            EXPECT_EQ(!dst.empty(), c.disclosure);
            if (!dst.empty()) {
                EXPECT_EQ(dst[0], OutputMetadata::digitalSourceType);
            }
            // Checks each copy of the orientation in any group; a file without one passes as well.
            for (const auto& o : tags(meta, "Orientation")) EXPECT_EQ(o, 1) << meta.dump();
            if (c.exif && format == ExportFormat::tiff) {
                // EXIF records pixel dimensions only for compressed files; a TIFF states its own.
                EXPECT_TRUE(tags(meta, "ExifImageWidth").empty()) << meta.dump();
                // at() throws when the tag is missing, so absence fails the test instead of
                // reading past the end of the vector.
                EXPECT_EQ(tags(meta, "ImageWidth").at(0), 40);
                EXPECT_EQ(tags(meta, "ImageHeight").at(0), 24);
            } else if (c.exif) {
                EXPECT_EQ(tags(meta, "ExifImageWidth").at(0), 40);
                EXPECT_EQ(tags(meta, "ExifImageHeight").at(0), 24);
            }
            const auto desc = tags(meta, "ProfileDescription");
            EXPECT_EQ(!desc.empty(), c.icc);
            if (c.icc) {
                // gradient uses Display P3 unless told otherwise, so this name shows that the
                // image's own profile was embedded.
                EXPECT_EQ(desc.at(0), "Display P3");
                EXPECT_EQ(report.iccDescription, "Display P3");
            }
        }
    }
    // Nothing but the outputs and the source is left in the folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind(".pelorin-", 0), 0u) << e.path();
}

namespace {

// exiftool's plain output (with its errors) for `arguments` on `file`.
std::string exiftoolText(std::vector<std::string> arguments, const fs::path& file) {
    // The vector is a copy, so adding the program name in front and the file at the end leaves the
    // caller's options alone.
    arguments.insert(arguments.begin(), "exiftool");
    arguments.push_back(file.string());
    return pelorin::testkit::runProcess(arguments, std::chrono::minutes(2), {.mergeErrors = true}).output;
}

// EXIF as a camera writes it: every tag a validator requires, and a location.
std::vector<std::uint8_t> cameraExif() {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "PelorinCam";
    exif["Exif.Image.Model"] = "Bench";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    // 300 per inch, a value the TIFF check later looks for to tell the source's resolution from
    // the 72 written without one.
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(2);
    exif["Exif.Image.YCbCrPositioning"] = static_cast<std::uint16_t>(1);
    Exiv2::DataValue version(Exiv2::undefined);
    // read takes decimal byte values separated by spaces, not the characters they stand for. The
    // type is given explicitly so the tag is stored as raw bytes.
    version.read("48 50 51 50");
    exif["Exif.Photo.ExifVersion"] = version;
    Exiv2::DataValue components(Exiv2::undefined);
    components.read("1 2 3 0");
    exif["Exif.Photo.ComponentsConfiguration"] = components;
    Exiv2::DataValue flashpix(Exiv2::undefined);
    flashpix.read("48 49 48 48");
    exif["Exif.Photo.FlashpixVersion"] = flashpix;
    exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(1);
    exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(16);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(12);
    Exiv2::DataValue gpsVersion(Exiv2::unsignedByte);
    gpsVersion.read("2 3 0 0");
    exif["Exif.GPSInfo.GPSVersionID"] = gpsVersion;
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // The same place as in the refused XMP packet, written as degrees, minutes and seconds: 7
    // minutes 30 seconds is the 7.5 minutes found there. A leak from either source is therefore a
    // real position.
    exif["Exif.GPSInfo.GPSLatitude"] = "51/1 30/1 0/1";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    exif["Exif.GPSInfo.GPSLongitude"] = "0/1 7/1 30/1";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return {blob.begin(), blob.end()};
}

// How many chunks of `type` a PNG holds.
int pngChunks(const fs::path& file, const std::string& type) {
    const std::string png = pelorin::platform::files::readFile(file);
    int count = 0;
    // Starts after the 8-byte signature and goes on while a full length and type can still be
    // read, so a file cut short ends the walk.
    for (std::size_t i = 8; i + 8 <= png.size();) {
        // The length is big-endian. Each byte passes through uint8_t first, since a signed char of
        // 0x80 or more would spread its sign into the upper bits.
        const std::uint32_t n = std::uint32_t(std::uint8_t(png[i])) << 24 |
                                std::uint32_t(std::uint8_t(png[i + 1])) << 16 |
                                std::uint32_t(std::uint8_t(png[i + 2])) << 8 | std::uint8_t(png[i + 3]);
        count += png.compare(i + 4, 4, type) == 0;
        // Steps over length, type and checksum, 4 bytes each, plus the data: a 13-byte IHDR at
        // offset 8 leads to the next chunk at 33. The wider type keeps a huge length from wrapping
        // the sum.
        i += 12 + std::size_t(n);
    }
    return count;
}

} // namespace

TEST(OutputWriterRoundTripTest, EveryFormatValidatesAndNoLocationLeaks) {
    if (!hasToolsOnPath()) GTEST_SKIP() << "exiftool is not installed";
    pelorin::testkit::TempDir dir;
    // A packet the XMP parser refuses (it has a DOCTYPE), with a location and a stale orientation.
    const std::string hostile = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<!DOCTYPE x [ <!ENTITY place "51,30.0N"> ]>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
 exif:GPSLatitude="51,30.0N" exif:GPSLongitude="0,7.5W" tiff:Orientation="6"/>
</rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
    struct Source {
        const char* name;
        std::string xmp;
    };
    for (const Source& from : {Source{"well-formed", kSourceXMP}, Source{"hostile", hostile}}) {
        SourceImage source = makeSource(dir.path());
        source.xmpMetadata = from.xmp;
        // Replaces the small block from makeSource, whose missing tags would draw validator
        // warnings that have nothing to do with the writer.
        source.exif = cameraExif();
        for (auto format : ExportFormat::allCases()) {
            if (!format.isWritable()) continue;
            for (const std::vector<std::string>& ids : {std::vector<std::string>{}, {"CLAIM-ESTIMATE-EXPORT"}}) {
                // Source, claim and format all go into the name, so no run meets a file left by an
                // earlier one.
                const std::string name = std::string(from.name) + (ids.empty() ? "" : "-ai") + "." +
                                         std::string(format.fileExtension());
                SCOPED_TRACE(name);
                const fs::path out = dir / name;
                // The default policy: profile, EXIF and XMP kept, GPS stripped.
                OutputWriter::write(gradient(40, 24, 8, format != ExportFormat::jpeg), out, source,
                                    {.format = format, .aiDisclosureIDs = ids});
                std::string validation = exiftoolText({"-validate", "-warning", "-a"}, out);
                // Shows that the validator really ran; if it had failed to start, the search for
                // warnings below would find none and pass.
                EXPECT_NE(validation.find("Validate"), std::string::npos) << validation;
                if (format == ExportFormat::tiff) {
                    // Deflate (8) is outside exiftool's baseline list (1, 5, 6, 32773); the writer
                    // chose it for size. Nothing else may be reported.
                    const std::string deflate =
                        "Warning                         : Invalid value for IFD0 tag 0x0103 Compression\n";
                    if (auto at = validation.find(deflate); at != std::string::npos)
                        validation.erase(at, deflate.size());
                }
                // The two spaces match the padded label of a warning line but not the summary,
                // where the word is followed by other text. That way the summary may still count
                // the accepted Deflate warning.
                EXPECT_EQ(validation.find("Warning  "), std::string::npos) << validation;
                const json meta = exiftool(out);
                // GPSPosition is not stored in the file: exiftool derives it when it finds a
                // latitude and a longitude, so it serves as a second sign of a leak.
                for (const char* tag : {"GPSLatitude", "GPSLongitude", "GPSLatitudeRef", "GPSPosition"})
                    EXPECT_TRUE(tags(meta, tag).empty()) << tag << " " << meta.dump();
                for (const auto& o : tags(meta, "Orientation")) EXPECT_EQ(o, 1) << meta.dump();
                EXPECT_EQ(tags(meta, "DigitalSourceType").empty(), ids.empty()) << meta.dump();
                // Only the well-formed packet has a title, so this also shows that filtering did
                // not throw away a good packet along with the location.
                EXPECT_EQ(tags(meta, "Title").empty(), from.xmp == hostile) << meta.dump();
                // Exactly one: none would mean the EXIF was lost, and two that the writer stored
                // it twice. The XMP packets contain no make that could add to the count.
                EXPECT_EQ(tags(meta, "Make").size(), 1u) << meta.dump();
                if (format == ExportFormat::png) {
                    // Counted by walking the chunks, because the four letters could also turn up
                    // by chance inside compressed data.
                    EXPECT_EQ(pngChunks(out, "eXIf"), 1);
                    // Before the image data, where readers look for it.
                    const std::string png = pelorin::platform::files::readFile(out);
                    EXPECT_LT(png.find("eXIf"), png.find("IDAT"));
                }
                if (format == ExportFormat::tiff) {
                    EXPECT_EQ(tags(meta, "XResolution").at(0), 300); // the source's
                    EXPECT_EQ(tags(meta, "ResolutionUnit").at(0), 2);
                }
            }
        }
    }
    // Without the source's EXIF a TIFF still states its resolution, 72 dpi.
    SourceImage bare = makeSource(dir.path());
    // XMP is cleared too, so no metadata from the source can supply the resolution checked below.
    bare.exif.reset();
    bare.xmpMetadata.reset();
    const fs::path out = dir / "bare.tif";
    OutputWriter::write(gradient(40, 24, 8, true), out, bare, {.format = ExportFormat::tiff});
    const std::string validation = exiftoolText({"-validate", "-warning", "-a"}, out);
    // Looks just for reports of missing tags, so other remarks such as the one about Deflate do
    // not matter here.
    EXPECT_EQ(validation.find("Missing"), std::string::npos) << validation;
    EXPECT_EQ(tags(exiftool(out), "XResolution").at(0), 72);
    EXPECT_EQ(tags(exiftool(out), "YResolution").at(0), 72);
}

TEST(OutputWriterRoundTripTest, SixteenBitDepthsAreTheTruth) {
    pelorin::testkit::TempDir dir;
    const SourceImage source = makeSource(dir.path(), 16);
    for (auto format : {ExportFormat::png, ExportFormat::tiff, ExportFormat::avif, ExportFormat::heic}) {
        // AVIF and HEIC may have no encoder available; the rest of the list is still tested.
        if (!ExportFormat(format).isWritable()) continue;
        SCOPED_TRACE(std::string(ExportFormat(format).rawValue()));
        // The sample compared for PNG and TIFF, row 3, pixel 5, channel 1, is 5 · 255 / 31 = 41,
        // plus 40 and 3, so 84, stored as 84 · 257 = 21588.
        const PixelImage image = gradient(32, 16, 16, true);
        const fs::path out = dir / ("deep." + std::string(ExportFormat(format).fileExtension()));
        OutputWriter::WriteOptions o;
        o.format = format;
        EncodeReport report = OutputWriter::write(image, out, source, o);
        const auto decoded = decoders::decode(pelorin::platform::files::readBytes(out));
        ASSERT_TRUE(decoded.image);
        if (format == ExportFormat::png || format == ExportFormat::tiff) {
            EXPECT_EQ(report.bitDepthWritten, 16);
            EXPECT_EQ(decoded.nativeBits, 16);
            // 16-bit samples survive exactly.
            EXPECT_EQ(decoded.image->row16(3)[5 * 4 + 1], image.row16(3)[5 * 4 + 1]);
        } else {
            // These formats hold fewer than 16 bits here. Which depth is used is left open, but
            // the report must name the one the decoder then finds in the file.
            EXPECT_TRUE(report.bitDepthWritten == 10 || report.bitDepthWritten == 12) << report.bitDepthWritten;
            EXPECT_EQ(decoded.nativeBits, report.bitDepthWritten);
        }
    }
}

TEST(OutputWriterRoundTripTest, WebPChunksAndPixels) {
    pelorin::testkit::TempDir dir;
    SourceImage source = makeSource(dir.path());
    // A premultiplied pixel (64, 32, 0, 128) is written straight as (128, 64, 0, 128).
    auto image = PixelImage::create(2, 1, 4, 8, true, ColourSpace::sRGB(), /*premultiplied=*/true);
    // The second pixel is fully transparent, where undoing the premultiplication would divide by
    // zero; its alpha has to come back as 0.
    const std::uint8_t px[] = {64, 32, 0, 128, 0, 0, 0, 0};
    std::memcpy(image.row(0), px, 8);
    OutputWriter::WriteOptions o;
    o.format = ExportFormat::webp;
    o.webp.lossless = true;
    // A low lossy quality beside the lossless switch: the exact comparisons below hold only if
    // lossless wins.
    o.webp.lossyQuality = 10;
    const fs::path out = dir / "px.webp";
    OutputWriter::write(image, out, source, o);
    const auto decoded = decoders::decode(pelorin::platform::files::readBytes(out));
    ASSERT_TRUE(decoded.image);
    const std::uint8_t* row = decoded.image->row(0);
    // Both colours need rounding: 64 · 255 / 128 = 127.5 becomes 128, and 32 · 255 / 128 = 63.75
    // becomes 64.
    EXPECT_EQ(row[0], 128);
    EXPECT_EQ(row[1], 64);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3], 128);
    EXPECT_EQ(row[7], 0);

    // A 16-bit source needs its disclosure before anything is encoded.
    source.bitsPerComponent = 16;
    try {
        OutputWriter::write(image, dir / "deep.webp", source, o);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::missingDisclosure);
        EXPECT_EQ(e.identifier(), "WEBP-16BIT-REDUCED");
    }
    // The refusal must leave no file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(dir / "deep.webp"));
    // Naming the reduction in the claims is what lifts the refusal. The claim stays set for the
    // next case, so the error there cannot be about disclosure.
    o.aiDisclosureIDs = {"WEBP-16BIT-REDUCED"};
    EXPECT_NO_THROW(OutputWriter::write(image, dir / "deep.webp", source, o));

    // Too wide for WebP: refused before any pixel work.
    auto wide = PixelImage::create(16384, 1, 3, 8, false, ColourSpace::sRGB(), false, true);
    try {
        OutputWriter::write(wide, dir / "wide.webp", source, o);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::webPDimensionExceeded);
        EXPECT_EQ(e.width(), 16384);
    }
    EXPECT_FALSE(fs::exists(dir / "wide.webp"));
}

TEST(OutputWriterRoundTripTest, GreyImagesGoToWebPAsSRGB) {
    pelorin::testkit::TempDir dir;
    const SourceImage source = makeSource(dir.path());
    ColourSpace grey;
    // WebP has no grey pixel format, so the single channel has to be expanded to RGB and the
    // output described as such.
    grey.model = ColourSpace::Model::grey;
    auto image = PixelImage::create(4, 4, 1, 8, false, grey, false, true);
    image.row(1)[2] = 200;
    OutputWriter::WriteOptions o;
    o.format = ExportFormat::webp;
    o.webp.lossless = true;
    const fs::path out = dir / "grey.webp";
    const auto report = OutputWriter::write(image, out, source, o);
    // The grey image's own profile would not fit RGB pixels, so the file needs one for the
    // converted space.
    EXPECT_TRUE(report.iccEmbedded);
    const auto decoded = decoders::decode(pelorin::platform::files::readBytes(out));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.image->colourSpace().model, ColourSpace::Model::rgb);
    // Reads the green channel of the marked pixel: a grey of 200 has to keep its value after
    // expansion. The stride comes from the decoded image, which may have three or four channels.
    EXPECT_EQ(decoded.image->row(1)[2 * decoded.image->channels() + 1], 200);
}

TEST(OutputWriterRoundTripTest, IPTCPassesThroughWhereTheFormatHoldsIt) {
    if (!hasToolsOnPath()) GTEST_SKIP() << "exiftool is not installed";
    pelorin::testkit::TempDir dir;
    SourceImage source = makeSource(dir.path());
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Headline"] = "Harbour";
    const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
    source.iptc = std::vector<std::uint8_t>(buf.pData_, buf.pData_ + buf.size_);
    // The first policy strips everything it can name and the second is the default. The headline
    // is expected under both, since IPTC is not governed by any of these switches.
    for (const ColourPolicy& p : {policy(S, S, S, S), ColourPolicy()})
        for (auto format : {ExportFormat::jpeg, ExportFormat::tiff}) {
            // Both policies write to the same name for a given format, which is why
            // replaceExisting is set below.
            const fs::path out = dir / ("iptc." + std::string(ExportFormat(format).fileExtension()));
            OutputWriter::write(gradient(8, 8, 8, false), out, source,
                                {.format = format, .colourPolicy = p, .replaceExisting = true});
            const auto headline = tags(exiftool(out), "Headline");
            // One headline exactly: a second would mean that replacing the file or writing the
            // block had duplicated it. Fatal, because the next line reads the first element.
            ASSERT_EQ(headline.size(), 1u) << exiftool(out).dump();
            EXPECT_EQ(headline[0], "Harbour");
        }
}
