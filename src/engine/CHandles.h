// Owning handles for the C libraries of the image code (lcms2, libheif, libwebp, libpng, libtiff,
// stdio): each is a std::unique_ptr with a deleter struct, so an exception never leaks one. A
// null handle frees nothing. The WebP guards point at an object the caller keeps on its stack and
// only clear what the library allocated inside it.
// Thread-safety: as the libraries' own objects; a handle is used by one thread at a time.
#pragma once
#include <cstdio>
#include <memory>

#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace pelorin::engine {

// Calls `release` on a non-null pointer.
template <auto release> struct CDeleter {
    template <class T> void operator()(T* p) const noexcept {
        if (p) {
            release(p);
        }
    }
};

namespace cms {
using Profile = std::unique_ptr<void, CDeleter<cmsCloseProfile>>;      // cmsHPROFILE
using Transform = std::unique_ptr<void, CDeleter<cmsDeleteTransform>>; // cmsHTRANSFORM
using ToneCurve = std::unique_ptr<cmsToneCurve, CDeleter<cmsFreeToneCurve>>;
using Mlu = std::unique_ptr<cmsMLU, CDeleter<cmsMLUfree>>;
} // namespace cms

namespace heif {
using Context = std::unique_ptr<heif_context, CDeleter<heif_context_free>>;
using ImageHandle = std::unique_ptr<heif_image_handle, CDeleter<heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, CDeleter<heif_image_release>>;
using Encoder = std::unique_ptr<heif_encoder, CDeleter<heif_encoder_release>>;
using EncodingOptions = std::unique_ptr<heif_encoding_options, CDeleter<heif_encoding_options_free>>;
using DecodingOptions = std::unique_ptr<heif_decoding_options, CDeleter<heif_decoding_options_free>>;
} // namespace heif

namespace webp {
// WebPDataClear is an inline function of the header, so it gets a deleter of its own.
struct DataClear {
    void operator()(WebPData* d) const noexcept {
        if (d) {
            WebPDataClear(d);
        }
    }
};
using Demuxer = std::unique_ptr<WebPDemuxer, CDeleter<WebPDemuxDelete>>;
using Mux = std::unique_ptr<WebPMux, CDeleter<WebPMuxDelete>>;
using PictureGuard = std::unique_ptr<WebPPicture, CDeleter<WebPPictureFree>>;
using MemoryWriterGuard = std::unique_ptr<WebPMemoryWriter, CDeleter<WebPMemoryWriterClear>>;
using DataGuard = std::unique_ptr<WebPData, DataClear>;
using IteratorGuard = std::unique_ptr<WebPIterator, CDeleter<WebPDemuxReleaseIterator>>;
} // namespace webp

namespace png {
// libpng frees a read or write struct together with its info struct, so one owner holds both.
struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadStruct() = default;
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};
struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    WriteStruct() = default;
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};
} // namespace png

namespace tiff {
using File = std::unique_ptr<TIFF, CDeleter<TIFFClose>>;
using OpenOptions = std::unique_ptr<TIFFOpenOptions, CDeleter<TIFFOpenOptionsFree>>;
} // namespace tiff

struct CFileClose {
    void operator()(std::FILE* f) const noexcept {
        if (f) {
            std::fclose(f);
        }
    }
};
using CFile = std::unique_ptr<std::FILE, CFileClose>;

} // namespace pelorin::engine
