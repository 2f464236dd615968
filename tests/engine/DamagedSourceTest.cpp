// Damaged photos are refused, never decoded "as well as possible": every fixture is made at test
// time with the test kit's writers, then cut, corrupted or made to lie, byte by byte.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"
#include "platform/Files.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

using namespace pelorin::engine;
namespace fs = std::filesystem;
namespace testkit = pelorin::testkit;
using Bytes = std::string;

namespace {

// Each byte goes through uint8_t first because char may be signed, and a byte of 0x80 or more
// would otherwise spread ones over the higher bits. Bytes 00 00 01 2C give 300. There is no bounds
// check: at + 4 must not pass the end of b.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
// Overwrites four bytes in place, highest first, so b must already be long enough.
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char(v >> (24 - 8 * k));
}
// Walks from the last byte back, so the first one ends up lowest: 30 00 with size 2 gives 0x30 =
// 48.
std::uint32_t le(const Bytes& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int k = size - 1; k >= 0; --k) v = v << 8 | std::uint8_t(b[at + k]);
    return v;
}
// Writes in place and keeps only the low `size` bytes of v; a size of 2 drops the upper 16 bits.
void putLe(Bytes& b, std::size_t at, int size, std::uint32_t v) {
    for (int k = 0; k < size; ++k) b[at + k] = char(v >> (8 * k));
}

// Offsets of every JPEG marker 0xFF m (m = 0xDA: start of scan).
std::vector<std::size_t> markers(const Bytes& jpeg, unsigned char m) {
    std::vector<std::size_t> at;
    // A plain byte scan, not a walk over segments. It works inside scan data because JPEG follows
    // a data byte of 0xFF with a stuffed zero, which matches neither marker looked for here.
    // Writing the bound as i + 1 keeps an empty string from underflowing.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (std::uint8_t(jpeg[i]) == 0xFF && std::uint8_t(jpeg[i + 1]) == m) at.push_back(i);
    return at;
}

// The chunks of a PNG as (type, data).
std::vector<std::pair<std::string, Bytes>> chunks(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> out;
    // The chunks begin after the 8-byte signature. Length, type and CRC take 12 bytes, so the loop
    // ends once not even an empty chunk fits. The CRC is dropped here, since png() works out a new
    // one for each chunk it writes.
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::uint32_t n = be32(png, i);
        out.emplace_back(png.substr(i + 4, 4), png.substr(i + 8, n));
        i += 12 + n;
    }
    return out;
}
Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes c(4, '\0');
    putBe32(c, 0, std::uint32_t(data.size()));
    c += type + data;
    // A PNG chunk's CRC covers the type and the data but not the length field, while the length
    // counts the data alone.
    const Bytes body = type + data;
    Bytes crc(4, '\0');
    putBe32(crc, 0, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return c + crc;
}
Bytes png(const std::vector<std::pair<std::string, Bytes>>& parts) {
    Bytes out("\x89PNG\r\n\x1a\n", 8);
    for (const auto& [type, data] : parts) out += chunk(type, data);
    return out;
}

// The entries of a little-endian TIFF's first directory: tag → (type, count, value or offset, where).
struct Entry {
    std::uint16_t type;
    std::uint32_t count, value;
};
// Bytes 4 to 7 hold the directory's offset. There, a 2-byte count is followed by 12-byte entries
// of tag, type, count and value, so with the directory at 8 the second entry starts at 8 + 2 + 12
// = 22. The last field is read as four bytes whatever the type.
std::map<std::uint16_t, Entry> directory(const Bytes& tiff) {
    std::map<std::uint16_t, Entry> out;
    const std::uint32_t ifd = le(tiff, 4, 4);
    const std::uint32_t n = le(tiff, ifd, 2);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t e = ifd + 2 + 12 * k;
        out[std::uint16_t(le(tiff, e, 2))] = {std::uint16_t(le(tiff, e + 2, 2)), le(tiff, e + 4, 4),
                                              le(tiff, e + 8, 4)};
    }
    return out;
}
// Sets the value of array entry `index` of tag `tag` (SHORT or LONG, stored out of line).
void setArrayValue(Bytes& tiff, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
    // at() throws if the directory lacks the tag, so a fixture without it can't pass unnoticed.
    const Entry e = directory(tiff).at(tag);
    const int size = e.type == 3 ? 2 : 4;
    // Up to four bytes of values sit in the entry itself, and e.value would then be the data
    // instead of an offset. The assertion returns from this helper only: the failure is recorded,
    // and the caller goes on with unchanged bytes.
    ASSERT_GT(e.count * size, 4u) << "the fixture needs several strips";
    putLe(tiff, e.value + index * size, size, value);
}
std::uint32_t arrayValue(const Bytes& tiff, std::uint16_t tag, std::uint32_t index) {
    // The same lookup as in setArrayValue, without its check, so it too needs an array stored out
    // of line and an index below the count.
    const Entry e = directory(tiff).at(tag);
    const int size = e.type == 3 ? 2 : 4;
    return le(tiff, e.value + index * size, size);
}

// GoogleTest builds a new fixture object for each test, so each test has its own folder.
class DamagedSourceTest : public ::testing::Test {
protected:
    Bytes made(const std::string& name, const std::function<void(const fs::path&)>& write) {
        // The fixture goes through a file because the kit's writers take a path; the damage is
        // then done to copies in memory.
        write(dir / name);
        return pelorin::platform::files::readFile(dir / name);
    }
    // What loading `bytes` as `name` gives: "accepted" or the refusal's sentence.
    std::string load(const std::string& name, const Bytes& bytes) {
        testkit::writeText(dir / name, bytes);
        // Only EngineError counts as a refusal. Another exception type escapes and fails the test,
        // so a decoder's raw error can't pass for a proper refusal.
        try {
            ResampleEngine::load(dir / name);
        } catch (const EngineError& e) {
            return e.what();
        }
        return "accepted";
    }
    testkit::TempDir dir;
};

} // namespace

TEST_F(DamagedSourceTest, EveryDamagedFixtureIsRefusedAsUnreadable) {
    const testkit::ImageFixture base{.width = 64, .height = 48};
    const Bytes jpeg = made("base.jpg", [&](const fs::path& p) { testkit::writeJpeg(p, base); });
    auto progressiveFixture = base;
    progressiveFixture.progressive = true;
    const Bytes progressive = made("progressive.jpg",
                                   [&](const fs::path& p) { testkit::writeJpeg(p, progressiveFixture); });
    const Bytes pngFile = made("base.png", [&](const fs::path& p) { testkit::writePng(p, base); });
    auto stripped = base;
    // 48 rows at 8 per strip make 6 strips, whose 2-byte entries already take 12 bytes. That keeps
    // the arrays out of line, as setArrayValue needs, and makes strips 1 and 2 exist.
    stripped.rowsPerStrip = 8;
    const Bytes tiff = made("strips.tif", [&](const fs::path& p) { testkit::writeTiff(p, stripped); });
    stripped.compression = testkit::TiffCompression::deflate;
    const Bytes deflated = made("deflate.tif", [&](const fs::path& p) { testkit::writeTiff(p, stripped); });
    stripped.compression = testkit::TiffCompression::jpeg;
    const Bytes jpegTiff = made("jpeg.tif", [&](const fs::path& p) { testkit::writeTiff(p, stripped); });
    const Bytes webp = made("base.webp", [&](const fs::path& p) { testkit::writeWebP(p, base); });
    // Stays empty when writeHeic reports that it could not write the file; the HEIC cases below
    // are then left out.
    Bytes heic;
    if (testkit::writeHeic(dir / "base.heic", base)) heic = pelorin::platform::files::readFile(dir / "base.heic");

    const auto scans = markers(jpeg, 0xDA);
    ASSERT_EQ(scans.size(), 1u);
    // Halfway from the start of the only scan to the end of the file: a scan at 600 in a file of
    // 1,600 bytes is cut at 1,100. The headers stay whole, so only picture data is lost.
    const std::size_t midScan = scans[0] + (jpeg.size() - scans[0]) / 2;
    const auto progressiveScans = markers(progressive, 0xDA);
    // Enough scans for the two progressive cuts to differ: one keeps the first two scans, the
    // other drops just the last two.
    ASSERT_GE(progressiveScans.size(), 8u);
    const std::size_t frame = markers(jpeg, 0xC0).at(0);

    auto pngParts = chunks(pngFile);
    // The IDAT chunks of a PNG carry one zlib stream between them, so they are joined before it is
    // unpacked or split anew.
    Bytes idat;
    for (const auto& [type, data] : pngParts)
        if (type == "IDAT") idat += data;
    // Puts the replacement chunks where the first IDAT stood and drops the others. exchange
    // returns the old flag, so only the first IDAT gets in; the remaining chunks keep their order.
    auto withIdat = [&](const std::vector<Bytes>& replacement) {
        std::vector<std::pair<std::string, Bytes>> parts;
        bool done = false;
        for (const auto& part : pngParts) {
            if (part.first != "IDAT") {
                parts.push_back(part);
            } else if (!std::exchange(done, true)) {
                for (const Bytes& d : replacement) parts.emplace_back("IDAT", d);
            }
        }
        return png(parts);
    };
    // 48 rows of 64 RGB pixels are 9,216 bytes, and one filter byte per row makes 9,264.
    Bytes rows(64 * 48 * 3 + 48, '\0');
    uLongf rowsSize = uLongf(rows.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &rowsSize, reinterpret_cast<const Bytef*>(idat.data()),
                         uLong(idat.size())),
              Z_OK);
    auto compressed = [](const Bytes& raw) {
        Bytes out(compressBound(uLong(raw.size())), '\0');
        uLongf size = uLongf(out.size());
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 uLong(raw.size()));
        // compressBound gives the worst case, so the unused tail has to go. What remains is a
        // complete zlib stream, which lets a case be short of rows without being corrupt.
        out.resize(size);
        return out;
    };

    struct Case {
        std::string name;
        std::function<Bytes()> damage;
    };
    const std::vector<Case> cases = {
        {"jpeg-cut.jpg", [&] { return jpeg.substr(0, midScan); }},
        {"jpeg-cut-with-end-marker.jpg", [&] { return jpeg.substr(0, midScan) + "\xFF\xD9"; }},
        {"jpeg-lying-frame-header.jpg",
         [&] {
             Bytes b = jpeg;
             // The height starts five bytes after the marker's 0xFF: two marker bytes, two of
             // length and one of precision come first.
             b[frame + 5] = 0; // height 48 → 192 rows, of which the data holds 48
             b[frame + 6] = char(192);
             return b;
         }},
        {"jpeg-progressive-cut-after-two-scans.jpg",
         [&] { return progressive.substr(0, progressiveScans[2]) + "\xFF\xD9"; }},
        {"jpeg-progressive-cut-before-the-last-refinements.jpg",
         [&] { return progressive.substr(0, progressiveScans[progressiveScans.size() - 2]) + "\xFF\xD9"; }},
        {"png-bad-idat-crc.png",
         [&] {
             Bytes b = withIdat({idat});
             const std::size_t at = b.find("IDAT");
             // The CRC follows the type and the data, and + 3 picks its last byte. XOR with a
             // nonzero value is sure to change it. Joining all data into one IDAT first makes
             // idat.size() the length of this chunk.
             b[at + 4 + idat.size() + 3] ^= 0x5A;
             return b;
         }},
        {"png-idat-cut-short.png", [&] { return withIdat({compressed(rows.substr(0, rows.size() / 2))}); }},
        {"png-last-idat-missing.png",
         [&] {
             // Two thirds of the stream in two chunks with correct CRCs, so only the stream's
             // early end gives the damage away.
             return withIdat({idat.substr(0, idat.size() / 3), idat.substr(idat.size() / 3, idat.size() / 3)});
         }},
        {"png-file-cut.png", [&] { return pngFile.substr(0, pngFile.size() / 2); }},
        {"tiff-missing-strip.tif",
         [&] {
             Bytes b = tiff;
             // Tag 279 holds the strip byte counts, so the third strip claims to have no data.
             setArrayValue(b, 279, 2, 0);
             return b;
         }},
        {"tiff-strip-beyond-the-end.tif",
         [&] {
             Bytes b = tiff;
             // Tag 273 holds the strip offsets; the third one now points 4,096 bytes past the end
             // of the file.
             setArrayValue(b, 273, 2, std::uint32_t(b.size() + 4096));
             return b;
         }},
        {"tiff-deflate-strip-cut.tif",
         [&] {
             Bytes b = deflated;
             // The strip's bytes all stay in the file, but the halved count lets a reader see only
             // the first half of its stream.
             setArrayValue(b, 279, 1, arrayValue(b, 279, 1) / 2);
             return b;
         }},
        {"tiff-jpeg-strip-cut.tif",
         [&] {
             Bytes b = jpegTiff;
             setArrayValue(b, 279, 1, arrayValue(b, 279, 1) / 2);
             return b;
         }},
        {"webp-cut.webp", [&] { return webp.substr(0, webp.size() * 2 / 3); }},
        {"webp-cut-with-sizes-mended.webp",
         [&] {
             Bytes b = webp.substr(0, webp.size() * 2 / 3);
             // Each size leaves out what precedes its data: 8 bytes for RIFF, 20 for the first
             // chunk. A file cut to 2,000 bytes declares 1,992 and 1,980, so the sizes no longer
             // betray the cut.
             putLe(b, 4, 4, std::uint32_t(b.size() - 8));   // RIFF
             putLe(b, 16, 4, std::uint32_t(b.size() - 20)); // VP8 chunk
             return b;
         }},
    };
    std::vector<Case> all = cases;
    if (!heic.empty()) {
        // The case's lambda copies this offset because it runs in the loop below, after this block
        // has ended. It reads heic by reference, which lives as long as the test.
        const std::size_t mdat = heic.find("mdat");
        ASSERT_NE(mdat, Bytes::npos);
        all.push_back({"heif-cut.heic", [&, mdat] { return heic.substr(0, mdat + 4 + (heic.size() - mdat) / 3); }});
    }
    for (const Case& c : all) {
        // The whole sentence is compared, file name included, so a refusal for some other reason
        // fails too.
        EXPECT_EQ(load(c.name, c.damage()), "“" + c.name + "” couldn’t be read as an image.") << c.name;
    }

    // The undamaged files, and padding between the last scan and the end marker, still load.
    const std::vector<std::pair<std::string, Bytes>> intact = {
        {"intact.jpg", jpeg},
        {"intact-progressive.jpg", progressive},
        {"padded-before-end-marker.jpg", jpeg.substr(0, jpeg.size() - 2) + Bytes("\0\0\xFF\xD9", 4)},
        {"intact.png", pngFile},
        {"intact.tif", tiff},
        {"intact-deflate.tif", deflated},
        {"intact-jpeg.tif", jpegTiff},
        {"intact.webp", webp},
    };
    for (const auto& [name, bytes] : intact) EXPECT_EQ(load(name, bytes), "accepted") << name;
    if (!heic.empty()) EXPECT_EQ(load("intact.heic", heic), "accepted");
}
