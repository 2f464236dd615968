#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <unistd.h>

#include <cstdio>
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

} // namespace
} // namespace pelorin::subject
