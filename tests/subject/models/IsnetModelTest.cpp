// Background removal, framing and quality flags on real photos with the installed network.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "subject/AnalysisProvenance.h"
#include "subject/BackgroundRemoval.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/QualityFlags.h"
#include "subject/SegmentationModel.h"
#include "subject/SubjectAwareFraming.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using namespace test;

struct Probe {
    const char* photo;
    int subjectX, subjectY;                      // a pixel well inside the subject
    std::vector<std::pair<int, int>> background; // pixels of the background (clamped to the image)
};

class IsnetPhotos : public ::testing::TestWithParam<Probe> {};

TEST_P(IsnetPhotos, MaskCoversSubjectAndCompositesAreSaved) {
    PELORIN_REQUIRE_MODEL();
    const Probe probe = GetParam();
    auto photo = loadPhoto(samplePhoto(probe.photo));
    if (!photo) GTEST_SKIP() << "sample photos missing (python3-skimage)";

    ForegroundMask mask = BackgroundRemoval::generateMask(*photo, 1);
    ASSERT_EQ(mask.width, photo->width());
    ASSERT_EQ(mask.height, photo->height());
    EXPECT_GT(mask.generationMs, 0);
    dumpPNG(maskImage(mask.width, mask.height, mask.values), std::string(probe.photo) + "-mask");

    auto at = [&](int x, int y) { return int(mask.values[std::size_t(y) * mask.width + x]); };
    EXPECT_GT(at(probe.subjectX, probe.subjectY), 200) << probe.photo;
    const int w = mask.width - 1, h = mask.height - 1;
    for (auto [x, y] : probe.background) {
        EXPECT_LT(at(std::min(x, w), std::min(y, h)), 30) << probe.photo << " background " << x << "," << y;
    }

    engine::ColourPolicy policy;
    auto cut = BackgroundRemoval::composite(*photo, mask, false, policy);
    auto white = BackgroundRemoval::composite(*photo, mask, true, policy);
    dumpPNG(cut, std::string(probe.photo) + "-cutout");
    dumpPNG(white, std::string(probe.photo) + "-white");
    // Corners of the cut-out are (nearly) transparent; on white they are (nearly) white.
    EXPECT_LT(cut.row(0)[3], 30);
    EXPECT_GT(white.row(0)[0], 230);
    EXPECT_EQ(white.row(0)[3], 255);
    // The subject keeps its own colours on white.
    const std::uint8_t* src = photo->row(probe.subjectY) + std::size_t(probe.subjectX) * photo->channels();
    const std::uint8_t* dst = white.row(probe.subjectY) + std::size_t(probe.subjectX) * 4;
    if (at(probe.subjectX, probe.subjectY) == 255) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(dst[c], src[c], 1);
    }

    auto centre = SubjectAwareFraming::detectSubjectCentre(*photo);
    ASSERT_TRUE(centre);
    EXPECT_GT(centre->x, 0);
    EXPECT_LT(centre->x, photo->width());
}

INSTANTIATE_TEST_SUITE_P(Samples, IsnetPhotos,
                         ::testing::Values(Probe{"astronaut", 260, 300, {{0, 0}, {9999, 0}, {500, 150}}},
                                           Probe{"coffee", 300, 200, {{0, 0}, {9999, 0}, {0, 9999}, {9999, 9999}}},
                                           Probe{"chelsea", 200, 180, {{0, 0}, {9999, 0}, {9999, 150}}}),
                         [](const auto& info) { return std::string(info.param.photo); });

TEST(IsnetProvenance, RecordsWhatRan) {
    PELORIN_REQUIRE_MODEL();
    auto record = AnalysisProvenance::foreground();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size(), 6u);
    EXPECT_EQ((*record)["framework"], "OpenCV DNN");
    EXPECT_EQ((*record)["framework_version"], CV_VERSION);
    EXPECT_EQ((*record)["request"].get<std::string>().rfind("isnet-general-use sha256:", 0), 0u);
    EXPECT_TRUE((*record)["request_revision"].is_number_integer());
    BackgroundRemovalMaskRecord maskRecord;
    EXPECT_EQ(maskRecord.receiptObject()["vision_provenance"], *record);
    EXPECT_EQ(maskRecord.model().name, "isnet-general-use");
}

engine::PixelImage blurred(const engine::PixelImage& photo, double sigma) {
    auto out = photo.copy();
    cv::Mat m(out.height(), out.width(), CV_8UC(out.channels()), out.row(0), out.strideBytes());
    cv::GaussianBlur(m, m, cv::Size(0, 0), sigma);
    return out;
}

engine::PixelImage overexposed(const engine::PixelImage& photo, double gain) {
    auto out = photo.copy();
    cv::Mat m(out.height(), out.width(), CV_8UC(out.channels()), out.row(0), out.strideBytes());
    m.convertTo(m, -1, gain, 0);
    return out;
}

TEST(IsnetQualityFlags, BlurAndClippingAreFlaggedSharpIsNot) {
    PELORIN_REQUIRE_MODEL();
    auto photo = loadPhoto(samplePhoto("chelsea"));
    if (!photo) GTEST_SKIP() << "sample photos missing (python3-skimage)";
    auto available = QualityFlags::qualityAvailability();
    ASSERT_TRUE(available.isAvailable);

    auto sharp = QualityFlags::qualityFlagsIfAvailable(*photo, 1, available);
    ASSERT_TRUE(sharp);
    EXPECT_TRUE(sharp->empty()) << QualityFlags::qualityWarningText(*sharp);

    // The network still finds the astronaut in a softened copy (the cat it loses).
    auto astronaut = loadPhoto(samplePhoto("astronaut"));
    ASSERT_TRUE(astronaut);
    auto soft = blurred(*astronaut, 2.5);
    dumpPNG(soft, "astronaut-blurred");
    auto softFlags = QualityFlags::qualityFlagsIfAvailable(soft, 1, available);
    ASSERT_TRUE(softFlags);
    EXPECT_EQ(*softFlags, (std::vector<QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}}));

    auto bright = overexposed(*photo, 2.0);
    dumpPNG(bright, "chelsea-clipped");
    auto brightFlags = QualityFlags::qualityFlagsIfAvailable(bright, 1, available);
    ASSERT_TRUE(brightFlags);
    EXPECT_EQ(*brightFlags,
              (std::vector<QualityFlags::QualityFlag>{{"clipping", "subject highlights or shadows may be clipped"}}));
    EXPECT_EQ(QualityFlags::qualityWarningText(*brightFlags),
              "subject highlights or shadows may be clipped. Check the source before exporting.");
}

} // namespace
} // namespace pelorin::subject

namespace pelorin::subject {
namespace {

// The network's memory can be handed back between runs: released, it is loaded (and checked)
// again by the next run, which gives the same map.
TEST(IsnetRelease, ReleasedBetweenRunsLoadsAgainForTheNext) {
    PELORIN_REQUIRE_MODEL();
    auto& model = SegmentationModel::shared();
    auto photo = engine::PixelImage::create(64, 48, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            for (int c = 0; c < 3; ++c) photo.row(y)[x * 3 + c] = std::uint8_t((x * 4 + y * 2 + c * 60) % 256);
    model.forgetMaps();
    MaskPixelBuffer first = model.scaledMask(photo);
    EXPECT_TRUE(model.loaded());
    EXPECT_TRUE(model.release());
    EXPECT_FALSE(model.loaded());
    model.forgetMaps(); // so the network runs again rather than answering from a kept map
    MaskPixelBuffer second = model.scaledMask(photo);
    EXPECT_TRUE(model.loaded());
    ASSERT_EQ(first.height(), second.height());
    for (int y = 0; y < first.height(); ++y)
        ASSERT_EQ(0, std::memcmp(first.floatRow(y), second.floatRow(y), first.bytesPerRow())) << y;
    EXPECT_TRUE(model.info()); // what ran is known again
}

} // namespace
} // namespace pelorin::subject

namespace pelorin::subject {
namespace {

engine::PixelImage gradientPhoto() {
    auto photo = engine::PixelImage::create(64, 48, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            for (int c = 0; c < 3; ++c) photo.row(y)[x * 3 + c] = std::uint8_t((x * 4 + y * 2 + c * 60) % 256);
    return photo;
}

// A stop that answers "yes" from its `from`-th question on, counting them.
struct CountedStop {
    int from;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::function<bool()> answer() const {
        return [from = from, asked = asked] { return ++*asked >= from; };
    }
};

// A run asks its stop between the network's layers and gives way at the first question after the
// stop, deep inside the network; the network then runs whole again to the same map. A stop that
// nobody asks for changes nothing.
TEST(IsnetStop, ARunGivesWayBetweenLayersAndTheNextRunIsWhole) {
    PELORIN_REQUIRE_MODEL();
    auto& model = SegmentationModel::shared();
    const engine::PixelImage photo = gradientPhoto();
    model.forgetMaps();
    MaskPixelBuffer whole = model.scaledMask(photo); // loaded beforehand: only the run asks

    model.forgetMaps();
    CountedStop never{1 << 30};
    {
        const SegmentationModel::StopWhen giveWay(never.answer());
        MaskPixelBuffer asked = model.scaledMask(photo);
        for (int y = 0; y < whole.height(); ++y)
            ASSERT_EQ(0, std::memcmp(whole.floatRow(y), asked.floatRow(y), whole.bytesPerRow())) << y;
    }
    const int questions = *never.asked;
    EXPECT_GT(questions, 100); // one before each of ISNet's concatenations, poolings and resizes

    model.forgetMaps();
    CountedStop midway{questions / 2};
    try {
        const SegmentationModel::StopWhen giveWay(midway.answer());
        model.scaledMask(photo);
        ADD_FAILURE() << "the run did not give way";
    } catch (const SegmentationError& e) {
        EXPECT_EQ(e.kind(), SegmentationError::Kind::stopped);
    }
    EXPECT_EQ(*midway.asked, questions / 2);
    EXPECT_FALSE(SegmentationModel::stopAsked()); // the scope has gone with the run

    model.forgetMaps();
    MaskPixelBuffer again = model.scaledMask(photo);
    for (int y = 0; y < whole.height(); ++y)
        ASSERT_EQ(0, std::memcmp(whole.floatRow(y), again.floatRow(y), whole.bytesPerRow())) << y;
}

// A run waiting for another caller's run gives way to its stop, while that run goes on to its map;
// so does a load, between its steps, and the next caller loads the network whole.
TEST(IsnetStop, AWaitForAnotherRunAndALoadGiveWay) {
    PELORIN_REQUIRE_MODEL();
    auto& model = SegmentationModel::shared();
    const engine::PixelImage photo = gradientPhoto();
    model.forgetMaps();
    ASSERT_FALSE(model.unavailableReason());

    // The first run holds the network, paused at a layer until the second has given way.
    std::promise<void> inside, waiterDone;
    auto waited = waiterDone.get_future().share();
    std::thread first([&] {
        int asked = 0;
        const SegmentationModel::StopWhen pause([&] {
            if (++asked == 3) {
                inside.set_value();
                waited.wait();
            }
            return false;
        });
        model.scaledMask(photo);
    });
    inside.get_future().wait();
    CountedStop second{2}; // not at its start: while it waits for the network
    try {
        const SegmentationModel::StopWhen giveWay(second.answer());
        model.scaledMask(photo);
        ADD_FAILURE() << "the waiting run did not give way";
    } catch (const SegmentationError& e) {
        EXPECT_EQ(e.kind(), SegmentationError::Kind::stopped);
    }
    EXPECT_EQ(*second.asked, 2);
    waiterDone.set_value();
    first.join();

    ASSERT_TRUE(model.release());
    for (const int from : {1, 2}) { // between the load's steps
        try {
            const SegmentationModel::StopWhen giveWay(CountedStop{from}.answer());
            model.scaledMask(photo);
            ADD_FAILURE() << "the load did not give way";
        } catch (const SegmentationError& e) {
            EXPECT_EQ(e.kind(), SegmentationError::Kind::stopped) << from;
        }
        EXPECT_FALSE(model.loaded()) << from;
        EXPECT_FALSE(model.checked()) << from; // not found yet: the next caller loads it
    }
    model.forgetMaps();
    EXPECT_FALSE(model.unavailableReason());
    EXPECT_TRUE(model.info());
    EXPECT_NO_THROW(model.scaledMask(photo));
}

} // namespace
} // namespace pelorin::subject
