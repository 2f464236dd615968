#include "ui/PathText.h"

#include "testkit/Testkit.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace pelorin::ui {
namespace {

namespace fs = std::filesystem;

// File names are bytes: one that is not UTF-8 reads in the documents' file-URI form and comes back
// to the same bytes, where Qt's own decoding would give U+FFFD for good.
TEST(PathTextTest, BytesSurviveTheRoundTrip) {
    const std::pair<std::string, QString> cases[] = {
        {"/home/u/Café.jpg", QStringLiteral("/home/u/Café.jpg")},
        {"Café.jpg", QStringLiteral("Café.jpg")},
        {"/home/u/Caf\xE9.jpg", QStringLiteral("file:///home/u/Caf%E9.jpg")},
        {"Caf\xE9 x.jpg", QStringLiteral("file:Caf%E9%20x.jpg")},
        {"/tmp/\xFF\xFE/a b%.png", QStringLiteral("file:///tmp/%FF%FE/a%20b%25.png")},
        {"file:notes.txt", QStringLiteral("file:file:notes.txt")}, // a UTF-8 name that looks like the other form
        {"", QString()},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(pathString(fs::path(bytes)), text) << bytes;
        EXPECT_EQ(pathFromString(pathString(fs::path(bytes))).native(), bytes) << bytes;
    }
    EXPECT_NE(QFile::encodeName(QFile::decodeName(QByteArray("/home/u/Caf\xE9.jpg"))), "/home/u/Caf\xE9.jpg");
    // What Qt hands over (a chosen file) is a path as it is.
    EXPECT_EQ(pathFromString(QStringLiteral("/home/u/Café 2.jpg")).native(), "/home/u/Café 2.jpg");
}

// A dropped file's URL keeps its bytes as escapes; only a file on this computer is a path.
TEST(PathTextTest, LocalFileURLs) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), "file:///tmp/Caf%E9%20x.jpg\r\n"
                                                  "file://localhost/tmp/a.jpg\r\n"
                                                  "file:///tmp/Caf%C3%A9.jpg\r\n"
                                                  "https://example.com/a.jpg\r\n"
                                                  "file://elsewhere/tmp/a.jpg\r\n");
    std::vector<std::optional<fs::path>> got;
    for (const QUrl& url : data.urls()) got.push_back(localFilePath(url));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], fs::path("/tmp/Caf\xE9 x.jpg"));
    EXPECT_EQ(got[1], fs::path("/tmp/a.jpg"));
    EXPECT_EQ(got[2], fs::path("/tmp/Café.jpg"));
    EXPECT_EQ(got[3], std::nullopt);
    EXPECT_EQ(got[4], std::nullopt);
}

// The bytes reach the file: a file with a name that is not UTF-8, found again through its text.
TEST(PathTextTest, ANameThatIsNotUTF8OpensTheFile) {
    testkit::TempDir folder;
    const fs::path file = folder.path() / "Caf\xE9.txt";
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));
    const QString shown = pathString(file);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(fs::exists(pathFromString(shown)));
    EXPECT_EQ(pathFromString(shown), file);
    EXPECT_FALSE(
        fs::exists(QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(file.native()))).toStdString()));
}

} // namespace
} // namespace pelorin::ui
