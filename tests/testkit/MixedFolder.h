// One folder that every road of a folder batch (the Files menu, the bus, the agent, Open Folder…,
// a recipe plan) must sort alike: a photo, and beside it, named like photos, everything that is
// none (an empty file, a link, a named pipe, a folder, a text file), a photo cut short and a
// sidecar; and a selection of files handed over one by one, which every road sorts by the same
// rule. With what each road must make of each entry: the bucket and the sentence.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::testkit {

struct MixedFolderEntry {
    // passedOver: in no list, count or sentence of any road (a folder's sidecar).
    enum class Bucket { done, skipped, failed, passedOver };
    std::string name;
    Bucket bucket = Bucket::done;
    std::string sentence; // why it is skipped or failed; empty for the photo and what is passed over
};

// Writes good.jpg (96 × 64, from a sample photo when they are installed), an empty x.jpg, a link
// a-best.jpg to good.jpg, a named pipe p.jpg, a folder d.jpg, a text file n.jpg, t.jpg, a JPEG
// cut in the middle of its image data, and its sidecar good.xmp, into `folder` (made when
// missing), and a hidden photo .b.jpg, which no road walking the folder lists or mentions. The
// entries (all but the hidden one) in byte order of their names.
std::vector<MixedFolderEntry> writeMixedFolder(const std::filesystem::path& folder);

// The same judgement of files handed over one by one (selected in Files, named in a request):
// good.jpg (96 × 64), a text file n.jpg, a sidecar good.xmp, an empty x.jpg, a named pipe p.jpg,
// a link nothing.jpg to nothing, deleted.jpg (written, then deleted: gone by the time it is asked
// for) and huge.png, whose header claims 100,000 × 100,000 pixels, in `folder` (made when
// missing). The entries in the order to hand them over, with what an Enlarge 2× to the source's
// format makes of each: what was asked for by name is never skipped, so all but the photo fail,
// each with the sentence a folder's entry of its kind gets.
std::vector<MixedFolderEntry> writeMixedSelection(const std::filesystem::path& folder);

// A PNG whose header claims `width` × `height` and whose image data is a token: its header reads
// as that size, its pixels never decode.
void writeHeaderOnlyPng(const std::filesystem::path& path, int width, int height);

// The same of a TIFF: 8-bit RGB, one uncompressed strip of a few bytes.
void writeHeaderOnlyTiff(const std::filesystem::path& path, int width, int height);

// Cuts a JPEG halfway through the data of its first scan: its header still reads (it is a photo
// to every road until it is decoded), its pixels do not.
void cutJpegShort(const std::filesystem::path& jpeg);

// How many entries of the table fall in `bucket`.
std::size_t countIn(const std::vector<MixedFolderEntry>& entries, MixedFolderEntry::Bucket bucket);

} // namespace pelorin::testkit
