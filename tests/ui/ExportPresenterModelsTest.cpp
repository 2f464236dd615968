// The export presenter over the real subject check: a blurred photo pauses its batch on the
// quality alert, and its receipt keeps the flag.
#include "app/ui/ExportPresenterWiring.h"

#include "export/PipelineHarness.h"
#include "platform/Settings.h"
#include "queue/BatchAdvisories.h"
#include "subject/SegmentationModel.h"
#include "testkit/TestImages.h"
#include "ui/WindowTestKit.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
namespace test = pelorin::ui::test;
using exporting::ExportPresenter;

TEST(ExportPresenterModels, BlurredSamplePausesOnTheQualityAlert) {
    if (subject::SegmentationModel::shared().unavailableReason())
        GTEST_SKIP() << "ISNet is not installed (scripts/fetch-models)";
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "sample photos missing (python3-skimage)";
    test::useQtMainQueue();
    pipelinetest::Harness h;
    test::AlertAnswerer answerer;
    h.presenter = exportPresenter(h.presenter);
    ExportPresenter::setShared(h.presenter);

    // The astronaut, softened: the network still finds her, and her detail is soft.
    QImage photo = QImage(QString::fromStdString(testkit::samplePhoto("astronaut").string()))
                       .convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(photo.isNull());
    cv::Mat pixels(photo.height(), photo.width(), CV_8UC3, photo.bits(), std::size_t(photo.bytesPerLine()));
    cv::GaussianBlur(pixels, pixels, cv::Size(0, 0), 2.5);
    const fs::path source = h.dir / "blurred.png";
    ASSERT_TRUE(photo.save(QString::fromStdString(source.string())));

    // The collaborators as the program has them: the real subject check and the stored preference.
    platform::Settings::standard()->set(queue::BatchAdvisories::preferenceKey, true);
    const exporting::Dependencies real;
    h.deps.quality = real.quality;
    h.deps.pauseOnFlags = real.pauseOnFlags;
    h.make();
    h.controller->submit({.paths = {source}, .options = pipelinetest::exactX2()});
    ASSERT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 300000));
    test::settle();
    answerer.poll();

    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("Possible blur or clipping"));
    EXPECT_EQ(answerer.seen[0].informative,
              QStringLiteral("AI-assisted subject analysis. Subject detail is broadly soft. Check the source before "
                             "exporting."));
    EXPECT_EQ(answerer.seen[0].buttons, (QStringList{"Continue", "Stop"}));
    EXPECT_TRUE(answerer.seen[0].warning);
    const fs::path output = h.dir / "blurred_1024x1024.png";
    ASSERT_TRUE(fs::exists(output));
    const auto receipt = queue::BatchAdvisories::receipt(output);
    ASSERT_TRUE(receipt);
    const auto lines = queue::BatchAdvisories::lines(*receipt);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "subject detail is broadly soft"), lines.end());
    ExportPresenter::setShared({});
}

} // namespace
} // namespace pelorin::app
