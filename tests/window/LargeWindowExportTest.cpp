// The window's export of the largest output it may write: Exact 8× of a 3000 × 2000 photo with a
// caption, to a 24000 × 16000 JPEG (384 megapixels, above the decoders' own limit). The receipt's
// text check ran on the file as written, and found the caption unchanged.
#include "window/SinglePhotoExport.h"

#include "queue/ReceiptLocation.h"
#include "subject/TextCheck.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelorin::window {
namespace {

namespace fs = std::filesystem;
namespace SPE = SinglePhotoExport;

TEST(LargeWindowExport, A384MegapixelJPEGHasItsTextChecked) {
    if (!subject::TextCheck::textAvailability().isAvailable) GTEST_SKIP() << "tesseract's English data missing";
    testkit::TempHome home;
    testkit::TempDir dir;
    const fs::path photo = dir / "harbour.png";
    // Either way the background is exactly 3000 × 2000: the "!" makes ImageMagick ignore the
    // sample's own proportions, and the gradient is generated at that size.
    const std::string background = testkit::haveSamplePhotos()
                                       ? "'" + testkit::samplePhoto("coffee").string() + "' -resize '3000x2000!'"
                                       : "-size 3000x2000 gradient:'#446688-#ccbbaa'";
    // The caption is set large in black on white, 60 pixels in from the top left corner, to give
    // the text check something to read.
    ASSERT_EQ(std::system(("convert " + background +
                           " \\( -background white -fill black -font DejaVu-Sans -pointsize 120 label:'HARBOUR 1987' "
                           "\\) -gravity northwest -geometry +60+60 -composite '" +
                           photo.string() + "'")
                              .c_str()),
              0);
    const engine::SourceImage source = engine::ResampleEngine::load(photo);
    SPE::Inputs in;
    in.engine = std::make_shared<const engine::ResampleEngine>(source);
    in.source = source;
    in.options.sizeMode = engine::SizeMode::x8;
    in.options.method = engine::ResampleMethod::exact;
    in.options.format = engine::ExportFormat::jpeg;
    // 3000 × 8 and 2000 × 8. The inputs carry the size as well as the mode, so the two have to
    // agree.
    in.width = 24000;
    in.height = 16000;
    in.canvasSourceIdentity = "harbour#id";
    in.destination = dir / "harbour_24000x16000.jpg";

    // No collaborators are replaced, so the real text check runs on the staged JPEG.
    const SPE::Outcome outcome = SPE::run(in, {});
    ASSERT_TRUE(std::holds_alternative<SPE::Success>(outcome));
    const auto& success = std::get<SPE::Success>(outcome);
    // A reason is present when the check could not run; the message dereferences it on failure
    // alone.
    EXPECT_FALSE(success.text.reason) << *success.text.reason;
    const auto receipt = nlohmann::json::parse(
        testkit::readText(*queue::ReceiptLocation::existingPath(in.destination)));
    // Both values matter: an unflagged caption means nothing unless the check actually ran.
    EXPECT_EQ(receipt.at("text_check").at("ran"), true) << receipt.at("text_check").dump();
    EXPECT_EQ(receipt.at("text_check").at("flagged"), false) << receipt.at("text_check").dump();
}

} // namespace
} // namespace pelorin::window
