/*
 * Runs one export on real files: a source is hashed, an 8x6 image is staged, a receipt is built
 * from the stage's report, and publish puts both in place. Staging has to come before the receipt
 * is built, because the receipt records the flatten colour that the stage reports.
 */
#include "queue/EngineReceiptPublication.h"
#include "engine/OutputWriter.h"
#include "queue/Receipt.h"
#include "queue/ReceiptLocation.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pelorin;
using namespace pelorin::queue;
namespace fs = std::filesystem;
using nlohmann::json;

// The engine's writer stages the image, our receipt is written beside it, and the pair is published.
TEST(EngineReceiptPublication, WriterPublishesImageAndReceiptTogether) {
    testkit::TempHome home;
    testkit::TempDir dir;
    engine::SourceImage source;
    source.path = dir / "in.png";
    testkit::writeText(source.path, "source bytes");
    source.sourceHash = *Receipt::sha256(source.path);
    source.image = std::make_shared<engine::PixelImage>(
        engine::PixelImage::create(4, 3, 4, 8, true, engine::ColourSpace::sRGB(), false, true));
    auto image = engine::PixelImage::create(8, 6, 4, 8, true, engine::ColourSpace::sRGB(), false, true);
    fs::path output = dir / "in_8x6.png";

    engine::OutputWriter::WriteOptions options;
    options.withReceipt = true;
    options.publication = engineReceiptPublication(dir / "journals");
    auto staged = engine::OutputWriter::stage(image, output, source, options);
    Receipt::Inputs in{.source = source,
                       .sourceHash = *source.sourceHash,
                       .outputPath = output,
                       .outputWidth = image.width(),
                       .outputHeight = image.height(),
                       .format = engine::ExportFormat::png,
                       .method = "exact",
                       .dimensionsMode = Receipt::dimensionsModeJSON(engine::SizeMode::x2, 0, 0, 0),
                       .flattenColourUsed = staged.report().flattenColourUsed,
                       .timings = {{"encode_ms", 1}, {"total_ms", 1}}};
    // Without "output_sha256": the publication adds it from the staged image.
    json doc = Receipt::build(in, "release", "1.0.0", "100", std::chrono::system_clock::now(), {});
    // The move gives up the staged result, so its report has to be read before this call.
    engine::OutputWriter::publish(std::move(staged), {.receipt = doc});

    ASSERT_TRUE(fs::exists(output));
    auto receipt = ReceiptLocation::existingPath(output);
    ASSERT_TRUE(receipt);
    // The hash is computed again from the published file, so a receipt that describes other bytes
    // than those on disk fails here.
    EXPECT_EQ(json::parse(testkit::readText(*receipt))["output_sha256"], *Receipt::sha256(output));
    // is_empty throws for a missing path, so the journal folder must exist and hold nothing once
    // the pair is published.
    EXPECT_TRUE(fs::is_empty(dir / "journals"));
    // rfind from position 0 is a prefix test: a result of 0 would mean a temporary file was left
    // beside the output.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".pelorin-", 0), 0u) << entry.path();
}
