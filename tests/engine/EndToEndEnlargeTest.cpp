// A real photo through the whole engine: load, Exact and Clarity 2×, written as PNG and read back.
#include <gtest/gtest.h>

#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

using namespace pelorin::engine;

// Both methods start from the same loaded source, and each written file is read back through the
// same load call, so rendering, encoding and decoding are all covered by the checks. The expected
// 1200 × 800 at a factor of 2 means the sample must be 600 × 400 once oriented.
TEST(EndToEndEnlargeTest, SamplePhotoEnlargesAndWrites) {
    const std::filesystem::path photo = pelorin::testkit::samplePhoto("coffee");
    if (!std::filesystem::exists(photo)) {
        GTEST_SKIP() << "python3-skimage sample photos are not installed";
    }
    pelorin::testkit::TempDir dir;
    SourceImage source = ResampleEngine::load(photo);
    ResampleEngine engine(source);
    for (ResampleMethod method : {ResampleMethod::exact, ResampleMethod::clarity}) {
        ResampleTarget target = engine.targetSize(2.0);
        PixelImage image = engine.exportImage({.target = target, .method = method, .sixteenBit = true});
        // The method's raw value names the file, so the second round does not overwrite the first.
        auto out = dir / (std::string(method.rawValue()) + ".png");
        OutputWriter::WriteOptions options;
        options.format = ExportFormat::png;
        OutputWriter::write(image, out, source, options);
        SourceImage back = ResampleEngine::load(out);
        EXPECT_EQ(back.orientedWidth(), 1200);
        EXPECT_EQ(back.orientedHeight(), 800);
        EXPECT_EQ(back.bitsPerComponent, 16);
        // The enlargement keeps the picture: the mean brightness barely moves.
        ResampleEngine a(source), b(back);
        // Only channel 1 is summed, on linear values. Each sum is divided by its own image's pixel
        // count, since the enlargement has 960,000 pixels against 240,000.
        double ma = 0, mb = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                ma += a.linear().pixel(x, y)[1];
            }
        }
        for (int y = 0; y < b.height(); ++y) {
            for (int x = 0; x < b.width(); ++x) {
                mb += b.linear().pixel(x, y)[1];
            }
        }
        EXPECT_NEAR(ma / (a.width() * a.height()), mb / (b.width() * b.height()), 0.005) << method;
    }
}
