#include "testkit/MixedFolder.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace pelorin::testkit {
namespace fs = std::filesystem;

void cutJpegShort(const fs::path& jpeg) {
    const std::string bytes = readText(jpeg);
    const auto scan = bytes.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::runtime_error("no scan in " + jpeg.string());
    fs::resize_file(jpeg, scan + (bytes.size() - scan) / 2);
}

std::vector<MixedFolderEntry> writeMixedFolder(const fs::path& folder) {
    using B = MixedFolderEntry::Bucket;
    fs::create_directories(folder);
    ImageFixture photo{.width = 96, .height = 64};
    if (haveSamplePhotos()) photo.from = samplePhoto("coffee");
    writeJpeg(folder / "good.jpg", photo);
    writeText(folder / "x.jpg", "");
    fs::create_symlink("good.jpg", folder / "a-best.jpg");
    if (::mkfifo((folder / "p.jpg").c_str(), 0600) != 0) throw std::runtime_error("mkfifo p.jpg");
    fs::create_directory(folder / "d.jpg");
    writeText(folder / "n.jpg", "Notes, not a picture.\n");
    writeJpeg(folder / "t.jpg", photo);
    cutJpegShort(folder / "t.jpg");
    writeJpeg(folder / ".b.jpg", photo); // hidden: passed over without a word, so not in the table

    std::vector<MixedFolderEntry> entries{
        {"a-best.jpg", B::skipped, "“a-best.jpg” is a link; a folder’s own files are enlarged, not links in it."},
        {"d.jpg", B::skipped, "“d.jpg” is a folder, not a photo file, so it was not read."},
        {"good.jpg", B::done, ""},
        {"n.jpg", B::skipped, "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP."},
        {"p.jpg", B::skipped, "“p.jpg” is a named pipe, not a photo file, so it was not read."},
        {"t.jpg", B::failed, "“t.jpg” couldn’t be read as an image."},
        {"x.jpg", B::skipped, "“x.jpg” is empty, so there is no photo in it."},
    };
    return entries;
}

std::size_t countIn(const std::vector<MixedFolderEntry>& entries, MixedFolderEntry::Bucket bucket) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [bucket](const auto& e) { return e.bucket == bucket; }));
}

} // namespace pelorin::testkit
