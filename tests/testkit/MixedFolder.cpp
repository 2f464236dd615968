/*
 * Writes the files of a mixed batch to disk and returns a table of what each should come to. Both
 * table writers build their photos from the same fixture and use the helpers here for the damaged
 * ones: cutJpegShort for a JPEG that ends early, writeHeaderOnlyPng for a size too large to write
 * out. The tables are fixed text, so a change to a file written here needs the matching change in
 * its entry.
 */
#include "testkit/MixedFolder.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace pelorin::testkit {
namespace fs = std::filesystem;

void cutJpegShort(const fs::path& jpeg) {
    const std::string bytes = readText(jpeg);
    // FF DA is JPEG's start-of-scan marker; the size and the tables a reader needs first normally
    // stand before it.
    const auto scan = bytes.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::runtime_error("no scan in " + jpeg.string());
    // With the marker at byte 600 of 5000, 600 + 4400 / 2 = 2800 bytes stay.
    fs::resize_file(jpeg, scan + (bytes.size() - scan) / 2);
}

std::vector<MixedFolderEntry> writeMixedFolder(const fs::path& folder) {
    using B = MixedFolderEntry::Bucket;
    fs::create_directories(folder);
    ImageFixture photo{.width = 96, .height = 64};
    if (haveSamplePhotos()) photo.from = samplePhoto("coffee");
    writeJpeg(folder / "good.jpg", photo);
    writeText(folder / "x.jpg", "");
    // A relative target is resolved from the link's own folder, so the link holds wherever the
    // folder lies.
    fs::create_symlink("good.jpg", folder / "a-best.jpg");
    // mkfifo fails when the name exists, so the folder must not have been filled before.
    if (::mkfifo((folder / "p.jpg").c_str(), 0600) != 0) throw std::runtime_error("mkfifo p.jpg");
    fs::create_directory(folder / "d.jpg");
    writeText(folder / "n.jpg", "Notes, not a picture.\n");
    writeJpeg(folder / "t.jpg", photo);
    cutJpegShort(folder / "t.jpg");
    writeJpeg(folder / ".b.jpg", photo); // hidden: passed over without a word, so not in the table
    writeText(folder / "good.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");

    std::vector<MixedFolderEntry> entries{
        {"a-best.jpg", B::skipped, "“a-best.jpg” is a link; a folder’s own files are enlarged, not links in it."},
        {"d.jpg", B::skipped, "“d.jpg” is a folder, not a photo file, so it was not read."},
        {"good.jpg", B::done, ""},
        {"good.xmp", B::passedOver, ""},
        {"n.jpg", B::skipped, "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP."},
        {"p.jpg", B::skipped, "“p.jpg” is a named pipe, not a photo file, so it was not read."},
        {"t.jpg", B::failed, "“t.jpg” couldn’t be read as an image."},
        {"x.jpg", B::skipped, "“x.jpg” is empty, so there is no photo in it."},
    };
    return entries;
}

void writeHeaderOnlyPng(const fs::path& path, int width, int height) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to here. A jump runs no destructors, so create no
    // object that needs one between this line and the last png call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("cannot write " + path.string());
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // An empty zlib stream stands for the image data; the chunks carry their checksums.
    const png_byte token[] = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The chunks are written by hand because png_write_end refuses a file for which libpng itself
    // wrote no image data.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), token, sizeof token);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

void writeHeaderOnlyTiff(const fs::path& path, int width, int height) {
    fs::create_directories(path.parent_path());
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip spans the full height, so strip 0 below is the whole image as far as the directory
    // tells.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    // A token stands for the strip; the directory states the whole size.
    const std::uint8_t token[16] = {};
    // The raw call stores the 16 bytes as they are, without holding them against the size stated
    // above. The directory is written explicitly because TIFFClose returns nothing, and a failure
    // there would go unseen.
    if (TIFFWriteRawStrip(tif.get(), 0, const_cast<std::uint8_t*>(token), sizeof token) < 0 ||
        !TIFFWriteDirectory(tif.get()))
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<MixedFolderEntry> writeMixedSelection(const fs::path& folder) {
    using B = MixedFolderEntry::Bucket;
    fs::create_directories(folder);
    ImageFixture photo{.width = 96, .height = 64};
    if (haveSamplePhotos()) photo.from = samplePhoto("coffee");
    writeJpeg(folder / "good.jpg", photo);
    writeText(folder / "n.jpg", "Notes, not a picture.\n");
    writeText(folder / "good.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    writeText(folder / "x.jpg", "");
    if (::mkfifo((folder / "p.jpg").c_str(), 0600) != 0) throw std::runtime_error("mkfifo p.jpg");
    // missing.jpg is never created, so the link dangles; making a link does not require its
    // target.
    fs::create_symlink(folder / "missing.jpg", folder / "nothing.jpg");
    writeJpeg(folder / "deleted.jpg", photo);
    fs::remove(folder / "deleted.jpg");
    // 100,000 × 100,000 is 10,000,000,000 pixels, 25 times the limit named in the sentence below,
    // yet the file takes only a few bytes.
    writeHeaderOnlyPng(folder / "huge.png", 100000, 100000);

    const std::string notAnImage = "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.";
    return {
        {"good.jpg", B::done, ""},
        {"n.jpg", B::failed, notAnImage},
        {"good.xmp", B::failed, notAnImage},
        {"x.jpg", B::failed, "“x.jpg” is empty, so there is no photo in it."},
        {"p.jpg", B::failed, "“p.jpg” is a named pipe, not a photo file, so it was not read."},
        {"nothing.jpg", B::failed, "“nothing.jpg” is a link to something that is not there, so it was not read."},
        {"deleted.jpg", B::failed,
         "“deleted.jpg” is no longer there: it was moved, renamed or deleted after it was chosen."},
        {"huge.png", B::failed,
         "“huge.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is over the "
         "400,000,000-pixel limit for any output."},
    };
}

// For writeMixedFolder's table this gives 1 done, 5 skipped, 1 failed and 1 passedOver; for
// writeMixedSelection's, 1 done and 7 failed.
std::size_t countIn(const std::vector<MixedFolderEntry>& entries, MixedFolderEntry::Bucket bucket) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [bucket](const auto& e) { return e.bucket == bucket; }));
}

} // namespace pelorin::testkit
