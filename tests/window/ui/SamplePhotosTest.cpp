// The window with its real loader and engine builder on the public-domain sample photos: only
// the active photo decodes, a kept photo comes back without decoding, a small memory keeps only
// the active source, and every decoded photo is in the desktop's recently used list.
#include "WindowTestSupport.h"

#include "window/ui/RecentDocuments.h"

#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace pelorin::window::ui::test {
namespace {

using pelorin::ui::test::waitFor;

// A file's URI as the desktop's list spells it (percent-encoded: the test's folder may hold a
// space or a letter beyond ASCII).
std::string uriOf(const std::filesystem::path& path) {
    const std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    return uri ? uri.get() : "";
}

struct Counted {
    int decodes = 0;
    int builds = 0;
    DocumentWindow::Dependencies dependencies(std::uint64_t memory) {
        auto d = DocumentWindow::Dependencies::live();
        d.physicalMemory = memory;
        auto loader = d.loader;
        d.loader = [this, loader](const std::filesystem::path& p, auto completion) {
            ++decodes;
            loader(p, std::move(completion));
        };
        auto builder = d.engineBuilder;
        d.engineBuilder = [this, builder](const engine::SourceImage& s, auto completion) {
            ++builds;
            builder(s, std::move(completion));
        };
        return d;
    }
};

std::vector<std::filesystem::path> samples(const testkit::TempHome& home) {
    std::vector<std::filesystem::path> out;
    for (const char* name : {"astronaut", "coffee", "chelsea"}) {
        const auto copy = home.root() / "photos" / (std::string(name) + ".png");
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(testkit::samplePhoto(name), copy);
        out.push_back(copy);
    }
    return out;
}

TEST(SamplePhotosTest, OnlyTheActivePhotoDecodesAndKeptPhotosComeBackWithoutDecoding) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "the sample photos are not installed";
    testkit::TempHome home;
    pelorin::ui::test::useQtMainQueue();
    Counted counted;
    DocumentWindow w(counted.dependencies(1ull << 40));
    TabSession& session = w.session();
    const auto photos = samples(home);
    session.open(photos);
    ASSERT_TRUE(waitFor([&] { return session.displayedID() && session.displayedID() == session.tabs().activeID(); }));
    EXPECT_EQ(counted.decodes, 1);
    EXPECT_EQ(w.windowTitle(), "chelsea.png");
    EXPECT_TRUE(session.tabs().documents()[2]->thumbnail);

    session.activate(session.tabs().documents()[0]->id);
    ASSERT_TRUE(waitFor([&] { return session.displayedID() == session.tabs().documents()[0]->id; }));
    EXPECT_EQ(counted.decodes, 2);
    // chelsea kept its pixels: back to it takes an engine rebuild, no decode.
    session.activate(session.tabs().documents()[2]->id);
    ASSERT_TRUE(waitFor([&] { return session.displayedID() == session.tabs().documents()[2]->id; }));
    EXPECT_EQ(counted.decodes, 2);
    EXPECT_EQ(counted.builds, 1);

    RecentDocuments::flush();
    std::ifstream in(RecentDocuments::file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(uriOf(photos[2])), std::string::npos);
    EXPECT_NE(text.str().find(uriOf(photos[0])), std::string::npos);
    EXPECT_NE(text.str().find("image/png"), std::string::npos);
    EXPECT_NE(text.str().find("name=\"Pelorin\""), std::string::npos);
}

TEST(SamplePhotosTest, WithLittleMemoryOnlyTheActivePhotoKeepsItsSource) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "the sample photos are not installed";
    testkit::TempHome home;
    pelorin::ui::test::useQtMainQueue();
    Counted counted;
    DocumentWindow w(counted.dependencies(16'000'000)); // a 4 MB budget
    TabSession& session = w.session();
    const auto photos = samples(home);
    session.open(photos);
    for (int i : {0, 1}) {
        session.activate(session.tabs().documents()[static_cast<std::size_t>(i)]->id);
        ASSERT_TRUE(waitFor(
            [&] { return session.displayedID() == session.tabs().documents()[static_cast<std::size_t>(i)]->id; }));
    }
    int decoded = 0;
    for (const auto& d : session.tabs().documents()) decoded += d->isDecoded();
    EXPECT_EQ(decoded, 1);
    EXPECT_TRUE(session.tabs().documents()[1]->isDecoded());
    EXPECT_TRUE(session.tabs().documents()[0]->thumbnail);
    EXPECT_FALSE(session.tabs().documents()[0]->engine);
    EXPECT_EQ(session.lastActivationMetrics()->decodedCount, 1);
    // Back to a released photo: decoded again from its file.
    session.activate(session.tabs().documents()[0]->id);
    ASSERT_TRUE(waitFor([&] { return session.displayedID() == session.tabs().documents()[0]->id; }));
    EXPECT_EQ(counted.decodes, 4);
}

} // namespace
} // namespace pelorin::window::ui::test

namespace pelorin::window::ui::test {
namespace {

// A dropped FIFO (or folder) never blocks a pool thread: the real loader refuses it, the tab
// closes and the alert names the file.
TEST(SamplePhotosTest, APipeOrAFolderIsRefusedByTheRealLoader) {
    testkit::TempHome home;
    pelorin::ui::test::useQtMainQueue();
    const auto fifo = home.root() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = home.root() / "folder";
    std::filesystem::create_directories(folder);
    DocumentWindow w(DocumentWindow::Dependencies::live());
    TabSession& session = w.session();
    w.show();
    pelorin::ui::test::AlertAnswerer alerts;
    session.open({fifo});
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 1 && session.tabs().isEmpty(); }));
    EXPECT_EQ(alerts.seen[0].text, "Couldn\u2019t open \u201Cpipe.jpg\u201D");
    ASSERT_TRUE(waitFor([&] { return !w.sheetAttached(); }));
    session.open({folder});
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 2 && session.tabs().isEmpty(); }));
    EXPECT_EQ(alerts.seen[1].text, "Couldn\u2019t open \u201Cfolder\u201D");
}

// A photo over what Pelorin opens, or too large to enlarge at any size, is refused by the real
// loader from its header: the tab closes and the alert says the photo's size and the limit, where it
// used to call the photo unreadable (the headers here stand before a few bytes, never decoded).
TEST(SamplePhotosTest, APhotoTooLargeIsSaidInItsSizeNotAsDamaged) {
    testkit::TempHome home;
    pelorin::ui::test::useQtMainQueue();
    const auto big = home.root() / "big900.tif", huge = home.root() / "huge.png";
    testkit::writeHeaderOnlyTiff(big, 17320, 17320);
    testkit::writeHeaderOnlyPng(huge, 100000, 100000);
    DocumentWindow w(DocumentWindow::Dependencies::live());
    TabSession& session = w.session();
    w.show();
    pelorin::ui::test::AlertAnswerer alerts;
    session.open({big});
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 1 && session.tabs().isEmpty(); }));
    EXPECT_EQ(alerts.seen[0].text, "Couldn\u2019t open \u201Cbig900.tif\u201D");
    EXPECT_EQ(alerts.seen[0].informative.toStdString(),
              "\u201Cbig900.tif\u201D is 300 megapixels; Pelorin opens photos of up to 268 megapixels.");
    ASSERT_TRUE(waitFor([&] { return !w.sheetAttached(); }));
    session.open({huge});
    ASSERT_TRUE(waitFor([&] { return alerts.seen.size() == 2 && session.tabs().isEmpty(); }));
    EXPECT_EQ(alerts.seen[1].text, "Couldn\u2019t open \u201Chuge.png\u201D");
    EXPECT_EQ(alerts.seen[1].informative.toStdString(),
              "\u201Chuge.png\u201D is 100,000 \u00D7 100,000 pixels, too large to enlarge: even at its own size it "
              "is over the 400,000,000-pixel limit for any output.");
}

} // namespace
} // namespace pelorin::window::ui::test
