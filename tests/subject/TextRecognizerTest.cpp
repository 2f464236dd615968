#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "subject/SubjectTestSupport.h"
#include "subject/TextRecognizer.h"
#include "testkit/Testkit.h"

namespace pelorin::subject {
namespace {

// What the OCR library says about a page it trips over ("Error in boxClipToRectangle: …") is the
// log's, not the terminal's: a script reads the client's standard error.
TEST(TextRecognizer, TheOCRLibrarysOwnMessagesStayOffStandardError) {
    const TextRecognizer::Page page = TextRecognizer::page(test::solid(8, 8, {255, 255, 255}));
    ASSERT_TRUE(page);

    testkit::TempDir dir;
    const std::string captured = (dir / "stderr").string();
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_TRUE(std::freopen(captured.c_str(), "w", stderr));
    EXPECT_EQ(boxClipToRectangle(nullptr, 10, 10), nullptr); // leptonica complains: no box
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    EXPECT_EQ(testkit::readText(captured), "");
}

// Every reading runs tesseract without a team of OpenMP threads of its own: its LSTM asks for four
// whatever the thread limit says, and on a busy machine their spinning made a one-second reading
// take minutes. A fresh process (the death test's) shows a team as the threads its pool keeps.
TEST(TextRecognizer, ReadingRaisesNoTeamOfOpenMPThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cv::Mat ink(48, 320, CV_8U, cv::Scalar(235));
    cv::putText(ink, "harbour lights 1984", {8, 32}, cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(20), 2, cv::LINE_AA);
    engine::PixelImage caption = engine::PixelImage::create(ink.cols, ink.rows, 3, 8, false, test::srgbSpace());
    for (int y = 0; y < ink.rows; ++y)
        for (int x = 0; x < ink.cols; ++x)
            for (int c = 0; c < 3; ++c) caption.row(y)[std::size_t(x) * 3 + c] = ink.at<std::uint8_t>(y, x);
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    for (const bool lines : {true, false}) {
        SCOPED_TRACE(lines ? "lines" : "words");
        EXPECT_EXIT(
            {
                cv::setNumThreads(0); // OpenCV's own pool is not the one that spins
                const auto before = threads();
                const bool read = lines ? TextRecognizer::recognize(caption).has_value()
                                        : TextRecognizer::words(caption).has_value();
                // The one thread that waits beside the reading may stay pooled.
                std::_Exit(read ? int(threads() - before) : 100);
            },
            ::testing::ExitedWithCode(1), "");
    }
}

} // namespace
} // namespace pelorin::subject
