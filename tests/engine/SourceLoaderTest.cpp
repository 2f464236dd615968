// Loading real files: fixtures are written at test time with ImageMagick and the WebP and HEIF
// tools (each case is skipped when its tool is missing).
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "EngineFixtures.h"
#include "engine/ResampleEngine.h"
#include "engine/WorkingSpace.h"
#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "testkit/MixedFolder.h"
#include "testkit/Testkit.h"

using namespace pelorin::engine;
using pelorin::engine::fixtures::haveTool;
using pelorin::engine::fixtures::run;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder with two small pictures, and helpers that run shell tools inside
// it. Tests make a file there, load it through ResampleEngine, and check either the record or the
// sentence of the refusal.
class SourceLoaderTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests can count
    // on both pictures.
    void SetUp() override {
        if (!haveTool("convert")) {
            GTEST_SKIP() << "ImageMagick is not installed";
        }
        ASSERT_TRUE(make("-size 24x16 gradient:red-blue", "base.png"));
        // A second, different picture serves as the extra frame in multi-image files.
        ASSERT_TRUE(make("-size 24x16 gradient:green-yellow", "other.png"));
    }
    fs::path at(const std::string& name) const { return dir.path() / name; }
    // args is pasted unquoted so that it can hold several options and its own quotes. Only the
    // output name is quoted, and it may carry a format prefix such as png8: to choose the encoder.
    bool make(const std::string& args, const std::string& out) {
        return run("cd '" + dir.path().string() + "' && convert " + args + " '" + out + "'");
    }
    bool tool(const std::string& command) { return run("cd '" + dir.path().string() + "' && " + command); }
    // Turns the outcome of a load into text: the error's sentence, or "accepted" when nothing was
    // thrown. Exceptions other than EngineError pass through and fail the test.
    std::string refusal(const std::string& name) {
        try {
            ResampleEngine::load(at(name));
        } catch (const EngineError& e) {
            return e.what();
        }
        return "accepted";
    }
    pelorin::testkit::TempDir dir;
};

} // namespace

TEST_F(SourceLoaderTest, AcceptedFilesAndTheirRecords) {
    // bits is the depth after decoding. native is set only where the file's depth was not kept as
    // it was, as for 4-bit grey widened to 8 and 32-bit float reduced to 16.
    struct Case {
        std::string args, file;
        int bits;
        std::optional<int> native;
        bool alpha, rgb;
    };
    const Case cases[] = {
        {"base.png", "rgb8.png", 8, std::nullopt, false, true},
        {"base.png -alpha set -channel A -evaluate set 50% +channel -depth 16", "png64:rgba16.png", 16, std::nullopt,
         true, true},
        {"base.png -colorspace Gray -define png:color-type=0 -depth 8", "grey8.png", 8, std::nullopt, false, false},
        {"base.png -colorspace Gray -define png:color-type=0 -define png:bit-depth=4 -depth 4", "grey4.png", 8, 4,
         false, true},
        {"base.png -colors 8", "png8:palette.png", 8, std::nullopt, false, true},
        {"base.png -alpha set -channel A -fx 'i<3?0:1' +channel", "png8:palette-alpha.png", 8, std::nullopt, true,
         true},
        {"base.png -type TrueColor -depth 8", "rgb8.tif", 8, std::nullopt, false, true},
        {"base.png -type TrueColor -depth 16", "rgb16.tif", 16, std::nullopt, false, true},
        {"base.png -alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha -depth 16", "rgba16.tif", 16,
         std::nullopt, true, true},
        {"base.png -type TrueColor -depth 32 -define quantum:format=floating-point", "float.tif", 16, 32, false, true},
        {"base.png -type TrueColor -depth 16 -define quantum:format=floating-point", "half.tif", 16, std::nullopt,
         false, true},
        {"base.png -colorspace Gray -type Grayscale -depth 16", "grey16.tif", 16, std::nullopt, false, false},
        {"base.png -colors 6 -type Palette", "palette.tif", 8, std::nullopt, false, true},
        {"base.png -quality 92", "rgb.jpg", 8, std::nullopt, false, true},
        {"base.png -colorspace CMYK -quality 92", "cmyk.jpg", 8, std::nullopt, false, false},
        {"base.png -colorspace Gray -quality 92", "grey.jpg", 8, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // Drops a format prefix, so png64:rgba16.png becomes rgba16.png. Without a colon, find
        // returns npos, adding 1 wraps it to 0, and the whole name stays.
        std::string file = c.file.substr(c.file.find(':') + 1);
        // convert needs the name with its prefix, while the checks below use the plain name that
        // lands on disk.
        ASSERT_TRUE(make(c.args, c.file)) << c.file;
        SourceImage s = ResampleEngine::load(at(file));
        EXPECT_EQ(s.bitsPerComponent, c.bits) << file;
        EXPECT_EQ(s.nativeBitDepth, c.native) << file;
        EXPECT_EQ(s.hasAlpha, c.alpha) << file;
        EXPECT_EQ(s.isRGB(), c.rgb) << file;
        EXPECT_EQ(s.orientedWidth(), 24) << file;
        EXPECT_EQ(s.orientedHeight(), 16) << file;
        // The hash is taken over the file's bytes, not the decoded pixels, so it identifies the
        // file itself.
        EXPECT_EQ(s.sourceHash, pelorin::platform::files::sha256File(at(file))) << file;
        EXPECT_EQ(s.properties["PixelWidth"], 24) << file;
        ResampleEngine engine(s);
        EXPECT_EQ(engine.width(), 24);
        // Left pixels are red-ish; every format must decode to the same picture.
        const float* p = engine.linear().pixel(4, 0);
        // Grey files have equal red and blue and cannot pass this check. grey4.png is named
        // because it reports itself as RGB while its picture is still grey.
        if (c.rgb && file != "grey4.png") {
            // Row 0 is the red end of the gradient, so swapped channels or flipped rows would show
            // here.
            EXPECT_GT(p[0], p[2]) << file;
        }
    }
    // The 4-bit grey file comes back as RGB in Display P3, unlike the ordinary 8-bit file on the
    // next line, which is sRGB.
    EXPECT_EQ(ResampleEngine::load(at("grey4.png")).profileName(), "DisplayP3");
    EXPECT_EQ(ResampleEngine::load(at("rgb8.png")).profileName(), "SRGB");
    // Half-precision floats hold the same picture as 16-bit integers, to half precision.
    ResampleEngine half(ResampleEngine::load(at("half.tif"))), integer(ResampleEngine::load(at("rgb16.tif")));
    // Steps of 5 and 7 take 16 points spread over the picture, so a fault in one row or column is
    // still likely to be met.
    for (int y = 0; y < 16; y += 5) {
        for (int x = 0; x < 24; x += 7) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(half.linear().pixel(x, y)[c], integer.linear().pixel(x, y)[c], 2e-3f) << x << "," << y;
            }
        }
    }
}

TEST_F(SourceLoaderTest, TiffSourcesCarryTheirExifLikeJpegs) {
    if (!haveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    // The tags fall into three groups, camera, exposure and position, which the loader files under
    // {TIFF}, {Exif} and {GPS}.
    const std::string tags = "-Make=Pelorin -Model=Bench -ExposureTime=1/125 -FNumber=2.8 -GPSLatitude=51.5 "
                             "-GPSLatitudeRef=N -GPSLongitude=0.12 -GPSLongitudeRef=W";
    // Compressed on purpose, so the file has a Compression tag of its own that must stay out of
    // the camera data.
    ASSERT_TRUE(make("base.png -type TrueColor -depth 8 -compress zip", "camera.tif"));
    ASSERT_TRUE(make("base.png -quality 92", "camera.jpg"));
    // One run tags both files, so a difference between them comes from loading.
    ASSERT_TRUE(tool("exiftool -q -overwrite_original " + tags + " camera.tif camera.jpg"));
    for (const char* name : {"camera.tif", "camera.jpg"}) {
        SourceImage s = ResampleEngine::load(at(name));
        ASSERT_TRUE(s.exif) << name;
        EXPECT_EQ(s.properties["{TIFF}"]["Make"], "Pelorin") << name;
        // EXIF stores the f-number as a fraction, so it is compared as a double with a small
        // tolerance.
        EXPECT_NEAR(s.properties["{Exif}"]["FNumber"].get<double>(), 2.8, 1e-6) << name;
        EXPECT_TRUE(s.properties["{GPS}"].contains("GPSLatitude")) << name;
        // What lays out the TIFF's own pixels is not camera data.
        EXPECT_FALSE(s.properties["{TIFF}"].contains("StripOffsets")) << name;
        EXPECT_FALSE(s.properties["{TIFF}"].contains("Compression")) << name;
    }
}

TEST_F(SourceLoaderTest, RefusalsUseTheirSentences) {
    // The GIF is a valid picture, so the refusal is about the format and not about damage.
    ASSERT_TRUE(make("base.png", "still.gif"));
    EXPECT_EQ(refusal("still.gif"),
              "“still.gif” is a GIF. GIF images aren’t supported — choose a JPEG, PNG, TIFF or HEIC still image.");
    // Two inputs with one output make a TIFF of two pages.
    ASSERT_TRUE(make("base.png other.png", "pages.tif"));
    EXPECT_EQ(refusal("pages.tif"),
              "“pages.tif” contains 2 frames. Pelorin enlarges single still images, so it was not converted.");
    // The extension promises a JPEG, but the content decides.
    std::ofstream(at("notes.jpg")) << "just some text, not a picture\n";
    EXPECT_EQ(refusal("notes.jpg"), "“notes.jpg” couldn’t be read as an image.");
    // Said for what it is, as the agent says it before anything is read.
    std::ofstream(at("empty.png"));
    EXPECT_EQ(refusal("empty.png"), "“empty.png” is empty, so there is no photo in it.");
    // This check answers without a load and must give the same sentence as the load, so a user
    // does not see two wordings for one fault.
    const auto beforeReading = ResampleEngine::notAPhotoFile(at("empty.png"));
    ASSERT_TRUE(beforeReading);
    EXPECT_EQ(beforeReading->what(), refusal("empty.png"));
    if (haveTool("img2webp")) {
        // Three inputs make three frames, though the first and last are the same picture. Frames
        // are counted, not distinct images.
        ASSERT_TRUE(tool("img2webp -o anim.webp base.png other.png base.png"));
        EXPECT_EQ(refusal("anim.webp"),
                  "“anim.webp” is an animated WebP with 3 frames. Animated WebP export is not supported.");
    }
    if (haveTool("cwebp")) {
        ASSERT_TRUE(tool("cwebp -quiet -lossless base.png -o still.webp"));
        // A WebP with one picture loads, so the refusal above is tied to the animation and not to
        // the container.
        EXPECT_EQ(refusal("still.webp"), "accepted");
    }
    if (haveTool("heif-enc")) {
        ASSERT_TRUE(tool("heif-enc base.png -o one.heic"));
        EXPECT_EQ(refusal("one.heic"), "accepted");
        // Two pictures in one HEIF file count as frames, just like the pages of a TIFF.
        ASSERT_TRUE(tool("heif-enc base.png other.png -o burst.heic"));
        EXPECT_EQ(refusal("burst.heic"),
                  "“burst.heic” contains 2 frames. Pelorin enlarges single still images, so it was not converted.");
    }
}

// What is not a photo file is refused at once with its kind, never read (a pipe would wait for a
// writer, /dev/zero would fill the memory); a sparse file over the cap is refused before reading.
TEST_F(SourceLoaderTest, SourcesThatAreNotFilesAreRefusedWithoutReading) {
    ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0600), 0);
    // The name ends like a photo's, so only the kind of the file system entry can give the folder
    // away.
    fs::create_directory(at("x.jpg"));
    EXPECT_EQ(refusal("pipe.jpg"), "“pipe.jpg” is a named pipe, not a photo file, so it was not read.");
    EXPECT_EQ(refusal("x.jpg"), "“x.jpg” is a folder, not a photo file, so it was not read.");
    try {
        ResampleEngine::load("/dev/zero");
        // ADD_FAILURE records the fault and goes on, so the large-file case below still runs.
        ADD_FAILURE() << "/dev/zero was read";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::unreadable);
        // The sentence names only the last part of the path.
        EXPECT_STREQ(e.what(), "“zero” is a device, not a photo file, so it was not read.");
    }
    {
        // Seeking to the limit and writing one byte makes a file one byte over it, with next to
        // nothing on disk. The stream closes at the end of the block, before the file is loaded.
        std::ofstream sparse(at("huge.tif"), std::ios::binary);
        sparse.seekp(std::streamoff(ResampleEngine::maxSourceBytes));
        sparse.put('\0');
    }
    EXPECT_EQ(refusal("huge.tif"),
              "“huge.tif” is larger than 2 GB, more than Pelorin reads for one photo, so it was not read.");
}

// Damaged files must end in an ordinary refusal, and a header's claims about size must be judged
// before memory is set aside for them.
TEST_F(SourceLoaderTest, TruncatedAndLyingFilesAreRefusedCleanly) {
    // Plasma compresses poorly, so the pixel data fills most of each file and a cut at half falls
    // inside it.
    ASSERT_TRUE(make("-size 300x200 plasma:fractal -depth 16", "big.png"));
    ASSERT_TRUE(make("big.png -quality 90", "big.jpg"));
    ASSERT_TRUE(make("big.png -compress lzw", "big.tif"));
    for (std::string name : {"big.png", "big.jpg", "big.tif"}) {
        std::string bytes = pelorin::platform::files::readFile(at(name));
        // The first half keeps the header, so the file still looks like its format and fails only
        // when the pixels run out. The temporary stream is closed by the end of the statement, so
        // the load sees every byte.
        std::ofstream(at("cut-" + name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
        EXPECT_EQ(refusal("cut-" + name), "“cut-" + name + "” couldn’t be read as an image.");
    }
    // A PNG header claiming 100000 × 100000 pixels over a few hundred bytes of data.
    std::string png = pelorin::platform::files::readFile(at("base.png"));
    // PNG stores numbers with the highest byte first, so 100000, which is 0x000186A0, is written
    // as 00 01 86 A0.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = char(v >> 24);
        png[at + 1] = char(v >> 16);
        png[at + 2] = char(v >> 8);
        png[at + 3] = char(v);
    };
    // The width is at byte 16, after the 8-byte signature and the length and type of the first
    // chunk, 4 bytes each. The height follows at 20.
    put32(16, 100000);
    put32(20, 100000);
    // The chunk's checksum must match the new numbers, or a decoder could refuse the file for that
    // instead of its size. It covers 17 bytes from offset 12, the 4 of the type and the 13 of the
    // data, and sits right behind them at 29.
    put32(29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    std::ofstream(at("liar.png"), std::ios::binary) << png;
    EXPECT_EQ(refusal("liar.png"), "“liar.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own "
                                   "size it is over the 400,000,000-pixel limit for any output.");
    // A file that does not exist is a FileError from the platform layer, not an image refusal, so
    // it is checked apart from the sentences.
    EXPECT_THROW(ResampleEngine::load(at("missing.png")), pelorin::platform::files::FileError);
    // The decoders refuse more pixels than their limit before allocating anything, and say how many.
    auto bytes = pelorin::platform::files::readBytes(at("big.png"));
    // The picture has 60,000 pixels against a limit of 1000.
    try {
        decoders::decode(bytes, decoders::Limits{.maxPixels = 1000});
        ADD_FAILURE() << "decoded past the limit";
    } catch (const decoders::DecodeTooLarge& e) {
        EXPECT_EQ(std::pair(e.width(), e.height()), std::pair(300LL, 200LL));
    }
    // The limit is inclusive: exactly 60,000 pixels still decode.
    EXPECT_NO_THROW(decoders::decode(bytes, decoders::Limits{.maxPixels = 300 * 200}));
}

namespace {
// Bytes this process has read from files so far (/proc/self/io).
long long bytesRead() {
    // The kernel lists one name and one number per line, which the loop reads in pairs. rchar
    // counts the bytes handed over by read calls, even those served from the page cache, so a
    // cached file does not hide a read.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}
} // namespace

// A photo over the pixels Pelorin opens is refused from its header, in its size, before its bytes
// are read (let alone hashed or decoded): these files hold 64 MB (a hole) behind a header that
// states more pixels than the engine takes.
TEST(SourceTooLargeTest, RefusedFromTheHeaderBeforeTheFileIsRead) {
    pelorin::testkit::TempDir dir;
    using namespace pelorin::testkit;
    // The common end of two sentences. 17320 × 17320 is 299,982,400 pixels, rounded to 300
    // megapixels, and 268 megapixels is 2^28 pixels, 268,435,456.
    const std::string open300 = "” is 300 megapixels; Pelorin opens photos of up to 268 megapixels.";
    // Each case brings its own writer, so TIFF and PNG headers go through the same steps below.
    const struct {
        std::string name;
        std::function<void(const fs::path&)> write;
        EngineError::Kind kind;
        std::string sentence;
    } cases[] = {
        {"big900.tif", [](auto& p) { writeHeaderOnlyTiff(p, 17320, 17320); }, EngineError::Kind::sourceTooLargeToOpen,
         "“big900.tif" + open300},
        {"big900.png", [](auto& p) { writeHeaderOnlyPng(p, 17320, 17320); }, EngineError::Kind::sourceTooLargeToOpen,
         "“big900.png" + open300},
        {"huge.png", [](auto& p) { writeHeaderOnlyPng(p, 100000, 100000); }, EngineError::Kind::sourceTooLargeToEnlarge,
         "“huge.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is over the "
         "400,000,000-pixel limit for any output."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.write(path);
        // Extends the file to 64 MB, filled with zeros, so reading it whole would show clearly in
        // the count.
        fs::resize_file(path, 64u << 20);
        // Taken after the file is written and extended, so the difference covers the load alone.
        const long long before = bytesRead();
        try {
            ResampleEngine::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.sentence);
            // No other output setting helps with these sources, so the error offers no suggestion.
            EXPECT_EQ(e.recoverySuggestion(), std::nullopt);
        }
        // The allowance of 1 MB is ample for a header and a small part of the 64 MB.
        EXPECT_LT(bytesRead() - before, 1 << 20);
    }
}

// Whether any target of a photo fits: the reason no other output mends comes first.
TEST(SourceTooLargeTest, TheRuleOfPhotosNoTargetFits) {
    using Kind = EngineError::Kind;
    // The caps in pixels for 8-bit and 16-bit output. With four channels both come to 1.6 billion
    // bytes.
    constexpr long long cap8 = 400'000'000, cap16 = 200'000'000;
    // cap is the limit of the output asked for, and statedCap the one the error must name. They
    // differ for 100,000 × 100,000: it is asked at 200 million but is over 400 million too, so the
    // larger cap is named, as no depth would help.
    const struct {
        long long w, h, cap;
        std::optional<Kind> kind;
        long long statedCap = 0;
    } cases[] = {
        {16384, 16384, cap8, std::nullopt},                // 2^28: opened, and fits any output
        {16384, 16385, cap8, Kind::sourceTooLargeToOpen},  // one row more
        {17320, 17320, cap16, Kind::sourceTooLargeToOpen}, // not opened: an 8-bit output would not help
        {20001, 20000, cap8, Kind::sourceTooLargeToEnlarge, cap8},
        {100000, 100000, cap16, Kind::sourceTooLargeToEnlarge, cap8}, // over every output's cap
        {15000, 15000, cap16, Kind::sourceTooLargeToEnlarge, cap16},  // an 8-bit output takes it
        {15000, 15000, cap8, std::nullopt},
        {14142, 14142, cap16, std::nullopt}, // 199,996,164 pixels
        {0, 5, cap8, std::nullopt},
        {3'000'000'000'000LL, 3'000'000'000'000LL, cap8, Kind::sourceTooLargeToEnlarge, cap8}, // overflows
    };
    for (const auto& c : cases) {
        // The order of the rules shows in 17320 × 17320 at the 16-bit cap: it breaks that cap as
        // well, but the error is that the photo cannot be opened. The last case has 9 × 10^24
        // pixels, far past 64 bits, and a wrapped product could pass as small.
        const auto refusal = ResampleEngine::oversizedSource("/p/x.tif", c.w, c.h, c.cap);
        SCOPED_TRACE(std::to_string(c.w) + " × " + std::to_string(c.h) + " / " + std::to_string(c.cap));
        // Fatal on a mismatch, because the lines below read both optionals once one is known to be
        // set.
        ASSERT_EQ(refusal.has_value(), c.kind.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind(), *c.kind);
        // The cap is compared only for this kind, since a photo that cannot be opened is not
        // measured against an output.
        if (*c.kind == Kind::sourceTooLargeToEnlarge) EXPECT_EQ(refusal->cap(), c.statedCap);
    }
}

TEST_F(SourceLoaderTest, OrientationCodesComeOutUpright) {
    // The file stores the picture turned so that its orientation tag turns it back.
    const char* ops[] = {"",          "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 270", "-transverse",
                         "-rotate 90"};
    const char* names[] = {"",        "TopLeft",  "TopRight",    "BottomRight", "BottomLeft",
                           "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    // Plasma has no symmetry, so each wrong turn or mirroring changes pixels. The plain gradient
    // is the same from left to right and would hide a horizontal flip.
    ASSERT_TRUE(make("-size 24x16 plasma:fractal -depth 8", "upright.png"));
    ResampleEngine upright(ResampleEngine::load(at("upright.png")));
    for (int code = 1; code <= 8; ++code) {
        std::string file = "o" + std::to_string(code) + ".tif";
        ASSERT_TRUE(make(std::string("upright.png ") + ops[code] + " -orient " + names[code], file));
        SourceImage s = ResampleEngine::load(at(file));
        EXPECT_EQ(s.orientation, std::uint32_t(code));
        ResampleEngine e(s);
        // For codes 5 to 8 the stored file is 16 × 24, so 24 here shows that the sides were
        // swapped back.
        ASSERT_EQ(e.width(), 24) << code;
        ASSERT_EQ(e.height(), 16) << code;
        for (int y = 0; y < 16; ++y) {
            // 24 pixels of 16 bytes each, one row of the working copy. The 16 is not the picture's
            // height.
            ASSERT_EQ(std::memcmp(e.linear().row(y), upright.linear().row(y), 24 * 16), 0) << "code " << code;
        }
    }
    if (haveTool("exiftool")) {
        // JPEG changes pixels, so this part checks only the size and the records, not the picture.
        ASSERT_TRUE(make("upright.png -rotate 270 -quality 95", "o6.jpg"));
        // With -n exiftool takes 6 as the raw code and not as a description.
        ASSERT_TRUE(tool("exiftool -q -overwrite_original -n -Orientation=6 o6.jpg"));
        SourceImage s = ResampleEngine::load(at("o6.jpg"));
        EXPECT_EQ(s.orientation, 6u);
        EXPECT_EQ(s.properties["Orientation"], 6);
        EXPECT_EQ(s.orientedWidth(), 24);
        EXPECT_TRUE(s.exif.has_value());
    }
}

TEST_F(SourceLoaderTest, DisplayP3ProfileIsHonouredInExtendedRange) {
    // A pure P3 red lies outside sRGB: the working copy keeps it with negative green and blue.
    auto icc = ColourSpace::displayP3().icc;
    // Writes the engine's own Display P3 profile to disk for convert to embed, so the test needs
    // no installed profile.
    std::ofstream(at("p3.icc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(icc->data()), std::streamsize(icc->size()));
    // The new picture has no profile yet, so convert attaches this one and leaves the numbers
    // alone. 255, 0, 0 therefore means full P3 red.
    ASSERT_TRUE(make("-size 4x4 xc:'rgb(255,0,0)' -profile p3.icc", "p3.png"));
    SourceImage s = ResampleEngine::load(at("p3.png"));
    // A profile read from a file goes by this general name, even when its bytes are those of
    // Display P3.
    EXPECT_EQ(s.profileName(), "embedded profile");
    EXPECT_TRUE(s.isRGB());
    ResampleEngine e(s);
    const float* p = e.linear().pixel(1, 1);
    // Full P3 red in linear sRGB is about 1.225, -0.042, -0.020. Clamping to 0 and 1 at this stage
    // would lose the colour for good.
    EXPECT_NEAR(p[0], 1.2249f, 0.01f);
    EXPECT_LT(p[1], -0.03f);
    EXPECT_LT(p[2], -0.01f);
    // Kept profile: the P3 red survives export; converted to sRGB it clips to sRGB red.
    ColourPolicy keep, srgb;
    srgb.profilePolicy = ProfilePolicy::srgb;
    PixelImage kept = e.exportImage({.target = ResampleTarget(8, 8), .colourPolicy = keep});
    // icc is a pointer, so this asks for the very profile object of the source, not just an equal
    // one.
    EXPECT_EQ(kept.colourSpace().icc, s.colorSpace.icc);
    // Index 12 is the red of column 4, at three bytes per pixel. The way through linear light may
    // cost one step, hence 254.
    EXPECT_GE(kept.row(4)[12], 254);
    EXPECT_LE(kept.row(4)[13], 1);
    PixelImage conv = e.exportImage({.target = ResampleTarget(8, 8), .colourPolicy = srgb});
    // Conversion to sRGB has no room for 1.225 or negative values, so they end at 255 and 0.
    EXPECT_EQ(conv.row(4)[12], 255);
    EXPECT_EQ(conv.row(4)[13], 0);
}

TEST(DecoderTest, UnusableProfilesAreRecognised) {
    EXPECT_TRUE(WorkingSpace::profileUsable(ColourSpace::displayP3()));
    // Grey without any profile is usable, so a missing profile is not the same as a broken one.
    EXPECT_TRUE(WorkingSpace::profileUsable(ColourSpace{ColourSpace::Model::grey, nullptr, std::nullopt}));
    // Five bytes are far too short for an ICC header, which takes 128.
    EXPECT_FALSE(WorkingSpace::profileUsable(ColourSpace::embedded(ColourSpace::Model::rgb, {1, 2, 3, 4, 5})));
    ColourSpace greyWithRGBProfile = ColourSpace::displayP3();
    // The profile itself is valid, but it describes RGB. The model of the pixels has to match the
    // profile's.
    greyWithRGBProfile.model = ColourSpace::Model::grey;
    EXPECT_FALSE(WorkingSpace::profileUsable(greyWithRGBProfile));
}

TEST(DecoderTest, SniffsContainers) {
    using decoders::Container;
    // s is a copy that lives until the lambda returns, so the span into it stays valid for the
    // whole call.
    auto sniff = [](std::string s) {
        return decoders::sniff(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    // Only the opening bytes are real, so the answer must come from the signature and not from a
    // parsed file.
    EXPECT_EQ(sniff("GIF89a...."), Container::gif);
    EXPECT_EQ(sniff(std::string("\x89PNG\r\n\x1a\n", 8)), Container::png);
    EXPECT_EQ(sniff(std::string("\xff\xd8\xff\xe0", 4)), Container::jpeg);
    // The explicit length matters: built from the literal alone, the string would end at the first
    // zero byte, after RIFF.
    EXPECT_EQ(sniff(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), Container::webp);
    // The literal is split because a hex escape takes every hex digit that follows. Joined up, the
    // f of ftyp would become part of \x18.
    EXPECT_EQ(sniff(std::string("\0\0\0\x18"
                                "ftypheic",
                                12)),
              Container::heif);
    // AVIF uses the same box layout with another brand, and is reported as the same container.
    EXPECT_EQ(sniff(std::string("\0\0\0\x18"
                                "ftypavif",
                                12)),
              Container::heif);
    // Bytes that match nothing, and are shorter than some signatures, give a plain answer and not
    // an exception.
    EXPECT_EQ(sniff("hello"), Container::unknown);
}
