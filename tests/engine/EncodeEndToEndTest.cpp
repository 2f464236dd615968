// End to end: real photos enlarged by each method into every format through the writer, the
// outputs kept under the build tree and checked with independent tools. Slow: its own executable,
// under the ctest label "slow".
#include "engine/ExportWireNames.h"
#include "engine/OutputMetadata.h"
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateEngine.h"
#include "engine/decoders/Decoder.h"
#include "engine/encoders/EncoderInput.h"
#include "engine/encoders/PngWriter.h"
#include "platform/Files.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace pelorin::engine;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What a tool prints on standard output.
std::string run(const std::vector<std::string>& arguments) {
    // Only the text is passed on, not the exit status, so callers judge a tool by what it printed.
    // The limit of two minutes is there for a tool that hangs.
    return pelorin::testkit::runProcess(arguments, std::chrono::minutes(2)).output;
}

// Collects a tag's values from every group that has it. With -G1, exiftool puts the group before
// the name, so "IFD0:Orientation" matches "Orientation"; a key without a colon is compared whole.
std::vector<json> tags(const json& obj, const std::string& name) {
    std::vector<json> out;
    for (auto& [k, v] : obj.items()) {
        const auto colon = k.rfind(':');
        if ((colon == std::string::npos ? k : k.substr(colon + 1)) == name) out.push_back(v);
    }
    return out;
}

// Connects Enhance (AI) renders to the shared model runner, as the application does.
void installEstimateRenderer() {
    ResampleEngine::setEstimateRenderer([](const EstimateRequest& r) {
        // Rows are converted one at a time into 8-bit RGBA, whatever channels and depth the image
        // has.
        auto toRgba = [](const PixelImage& image) {
            RgbaPixels out = RgbaPixels::make(image.width(), image.height());
            for (int y = 0; y < image.height(); ++y) encoders::convertRow(image, y, {4, 8}, out.pixel(0, y));
            return out;
        };
        EstimateSource source;
        source.path = r.source.path;
        source.orientation = r.source.orientation;
        // The sizes are those after orientation, to agree with uprightPixels, which turns the
        // image before converting it. For a photo stored on its side, the raw width and height
        // would be swapped.
        source.uprightWidth = r.source.orientedWidth();
        source.uprightHeight = r.source.orientedHeight();
        source.sourceHash = r.source.sourceHash;
        // This lambda and the one for the blend base refer to the request and to toRgba, so they
        // are good only while this call is running.
        source.uprightPixels = [&] {
            // The samples are opaque sRGB photos, so straight and premultiplied agree.
            return toRgba(*ResampleEngine::applyOrientation(r.source.image, r.source.orientation));
        };
        auto rendered = EstimateEngine::shared().render(source, r.target, r.crop, r.strength,
                                                        [&] { return toRgba(r.blendBase()); });
        auto out = PixelImage::create(rendered->width, rendered->height, 4, 8, true, ColourSpace::sRGB(), true);
        // Copied row by row, because the two buffers may space their rows differently. Both hold
        // four 8-bit channels, so the bytes need no conversion.
        for (int y = 0; y < rendered->height; ++y) std::memcpy(out.row(y), rendered->pixel(0, y), rendered->rowBytes());
        return out;
    });
}

// PELORIN_E2E_OUT chooses the folder; without it, a fixed one under the system's temporary folder
// is used. Nothing here empties it, so files from an earlier run may be present.
fs::path outputFolder() {
    const char* env = std::getenv("PELORIN_E2E_OUT");
    fs::path dir = env ? fs::path(env) : fs::temp_directory_path() / "pelorin-e2e";
    fs::create_directories(dir);
    return dir;
}

// Writes every writable format of `image` and checks each file with independent tools.
void writeAndCheck(const PixelImage& image, const SourceImage& source, ResampleMethod method, const fs::path& stem) {
    // A failed ASSERT leaves this function only: the remaining formats of this image are skipped,
    // and the caller goes on to its next one.
    for (auto format : ExportFormat::allCases()) {
        if (!format.isWritable()) continue;
        SCOPED_TRACE(stem.filename().string() + " " + std::string(format.rawValue()));
        const fs::path dest = stem.string() + "." + std::string(format.fileExtension());
        OutputWriter::WriteOptions o;
        o.format = format;
        // Needed because the output names are the same on each run and an earlier run's files may
        // still be there.
        o.replaceExisting = true;
        // Only Enhance (AI) output declares its origin. The check on DigitalSourceType below
        // expects the mark for this method and its absence for the others.
        if (method == ResampleMethod::estimate)
            o.aiDisclosureIDs = {std::string(ExportWireNames::disclosure::estimateExport)};
        const EncodeReport report = OutputWriter::write(image, dest, source, o);

        // The program's own decoder reads the file back first, for size and bit depth; the outside
        // tools follow, so writer and reader can't simply share a mistake.
        const auto decoded = decoders::decode(pelorin::platform::files::readBytes(dest));
        ASSERT_TRUE(decoded.image);
        EXPECT_EQ(decoded.image->width(), image.width());
        EXPECT_EQ(decoded.image->height(), image.height());
        EXPECT_EQ(decoded.nativeBits, report.bitDepthWritten);

        // -n prints raw numbers, so orientation arrives as 1 and not as words, and -a keeps
        // duplicate tags. With exceptions turned off, output that isn't JSON becomes a discarded
        // value, which the is_array assertion catches.
        const json meta = json::parse(run({"exiftool", "-j", "-n", "-a", "-G1", dest.string()}), nullptr, false);
        ASSERT_TRUE(meta.is_array());
        const auto marks = tags(meta[0], "DigitalSourceType");
        EXPECT_EQ(!marks.empty(), method == ResampleMethod::estimate);
        if (!marks.empty()) {
            EXPECT_EQ(marks[0], OutputMetadata::digitalSourceType);
        }
        // A file without the tag passes. Where it is present, in whatever group, it must be 1,
        // which means the pixels are shown as stored.
        for (const auto& orientation : tags(meta[0], "Orientation")) {
            EXPECT_EQ(orientation, 1);
        }
        // The profile has to be found exactly when the writer's report says it embedded one, so
        // the report is tested along with the file.
        EXPECT_EQ(!tags(meta[0], "ProfileDescription").empty(), report.iccEmbedded);
        // The metadata is what the file formats' standards ask for: exiftool finds nothing to flag.
        EXPECT_EQ(run({"exiftool", "-validate", "-warning", "-a", "-s3", dest.string()}), "OK\n");

        const std::string size = std::to_string(image.width()) + "x" + std::to_string(image.height());
        if (format == ExportFormat::webp) {
            const std::string info = run({"webpinfo", dest.string()});
            EXPECT_NE(info.find("Width: " + std::to_string(image.width())), std::string::npos) << info;
            EXPECT_NE(info.find("No error detected."), std::string::npos) << info;
        } else if (format == ExportFormat::avif || format == ExportFormat::heic) {
            const std::string info = run({"heif-info", dest.string()});
            EXPECT_NE(info.find("image: " + size), std::string::npos) << info;
        } else {
            // %z prints the bit depth, so a 512 × 512 image at 8 bits must give "512x512 8". The
            // WebP, AVIF and HEIC branches leave depth to the decoder check above.
            const std::string info = run({"identify", "-format", "%wx%h %z", dest.string()});
            EXPECT_EQ(info, size + " " + std::to_string(report.bitDepthWritten));
        }
    }
}

} // namespace

TEST(EncodeEndToEnd, RealPhotosInEveryFormat) {
    if (!pelorin::testkit::haveSamplePhotos()) GTEST_SKIP() << "python3-skimage's sample photos are not installed";
    const fs::path out = outputFolder();
    // Has to come before the first export with the estimate method further down, which relies on
    // this renderer.
    installEstimateRenderer();
    for (const char* name : {"astronaut", "coffee", "chelsea"}) {
        const fs::path file = pelorin::testkit::samplePhoto(name);
        ResampleEngine engine(ResampleEngine::load(file));
        const ResampleTarget target(engine.width() * 2, engine.height() * 2);
        for (ResampleMethod method : {ResampleMethod::exact, ResampleMethod::clarity}) {
            // Rendered once, with PNG as the stated format, and the same pixels then go to every
            // writer.
            const PixelImage image = engine.exportImage(
                {.target = target, .method = method, .format = ExportFormat::png});
            writeAndCheck(image, engine.source(), method,
                          out / (std::string(name) + "-" + std::string(method.rawValue())));
        }

        // Enhance (AI) on a 160 × 120 crop of the photo (one model tile), to keep the run short.
        const SourceImage& whole = engine.source();
        auto crop = PixelImage::create(160, 120, whole.image->channels(), whole.image->bitsPerComponent(),
                                       whole.image->hasAlpha(), whole.image->colourSpace());
        // Copies the block whose top left corner is at (80, 60): row y comes from row y + 60,
        // starting 80 pixels in. The photo must therefore be at least 240 × 180. Channels, depth
        // and colour space were taken from it, so the bytes fit as they are.
        for (int y = 0; y < 120; ++y)
            std::memcpy(crop.row(y), whole.image->row(y + 60) + 80 * whole.image->bytesPerPixel(), crop.rowBytes());
        const fs::path cropFile = out / (std::string(name) + "-crop-source.png");
        encoders::EncoderInput input;
        input.image = &crop;
        // Clears away the crop of an earlier run; removing a file that isn't there is no error.
        fs::remove(cropFile);
        PngWriter::write(input, cropFile);
        // The crop is written and loaded again so that it becomes a source with its own path and
        // hash, both of which the renderer passes on.
        ResampleEngine small(ResampleEngine::load(cropFile));
        PixelImage enhanced;
        try {
            enhanced = small.exportImage(
                {.target = ResampleTarget(320, 240), .method = ResampleMethod::estimate, .format = ExportFormat::png});
        } catch (const std::exception& e) {
            // Recorded as a failure, not a skip. With no image to write, the loop goes on to the
            // next photo.
            ADD_FAILURE() << "Enhance (AI) could not run (is the model fetched? scripts/fetch-models): " << e.what();
            continue;
        }
        writeAndCheck(enhanced, small.source(), ResampleMethod::estimate, out / (std::string(name) + "-estimate"));
    }
}

// Sources that carry EXIF of their own kind of file: a TIFF's (which lacks what a JPEG's must
// hold) and a camera JPEG's with GPS (which holds what a TIFF's must not). Every output is still
// what exiftool calls valid.
TEST(EncodeEndToEnd, SourcesWithTheirOwnExifInEveryFormat) {
    // A tool that printed nothing is taken as not installed.
    if (!pelorin::testkit::haveSamplePhotos() || run({"exiftool", "-ver"}).empty() ||
        run({"convert", "-version"}).empty())
        GTEST_SKIP() << "the sample photos, exiftool or ImageMagick are not installed";
    const fs::path out = outputFolder();
    const std::string photo = pelorin::testkit::samplePhoto("coffee").string();
    const fs::path tiff = out / "exif-source.tif", jpeg = out / "exif-source.jpg";
    // Old copies go first, so a conversion that fails can't leave last run's file to be tested.
    fs::remove(tiff);
    fs::remove(jpeg);
    // "160x" sets the width alone; ImageMagick takes the height from the photo's proportions.
    run({"convert", photo, "-resize", "160x", tiff.string()});
    run({"convert", photo, "-resize", "160x", jpeg.string()});
    // The arguments both files share. -overwrite_original stops exiftool from leaving a backup
    // copy beside each file.
    const std::vector<std::string> camera{"exiftool",      "-q",          "-overwrite_original",
                                          "-Make=Pelorin", "-Model=Test", "-DateTimeOriginal=2024:01:01 10:00:00"};
    auto tagged = camera;
    tagged.push_back(tiff.string());
    run(tagged);
    // Starts again from the shared list, since the first one already ends with the TIFF's path and
    // the exposure and GPS tags are for the JPEG alone.
    tagged = camera;
    tagged.insert(tagged.end(), {"-ExposureTime=1/125", "-FNumber=5.6", "-GPSLatitude=48.1", "-GPSLatitudeRef=N",
                                 "-GPSLongitude=11.5", "-GPSLongitudeRef=E", jpeg.string()});
    run(tagged);
    for (const fs::path& file : {tiff, jpeg}) {
        ResampleEngine engine(ResampleEngine::load(file));
        // If the tags had not been written or read, the outputs could pass without carrying any
        // source EXIF, and the test would show nothing.
        ASSERT_TRUE(engine.source().exif) << file;
        const PixelImage image = engine.exportImage({.target = ResampleTarget(engine.width() * 2, engine.height() * 2),
                                                     .method = ResampleMethod::exact,
                                                     .format = ExportFormat::png});
        // Both sources are called exif-source, so the extension without its dot is added to the
        // name: exif-source-tif and exif-source-jpg. Otherwise the second would overwrite the
        // outputs of the first.
        writeAndCheck(image, engine.source(), ResampleMethod::exact,
                      out / (file.stem().string() + "-" + file.extension().string().substr(1)));
    }
}
