// Small helpers of the subject tests: images from rows of values, sample photos, the ISNet
// network when installed, and PNG dumps (through ImageMagick) to look at.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/Geometry.h"
#include "subject/SegmentationModel.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

namespace pelorin::subject {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
// namespace of Rect and Point. In the test namespace below they would not be found, and failures
// would print less readable values.
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
} // namespace pelorin::subject

namespace pelorin::subject::test {

// Compares all four fields within eps and returns an AssertionResult, so a failing EXPECT_TRUE
// prints both rectangles instead of just "false". A NaN in any field fails, because its comparison
// with eps is false.
inline ::testing::AssertionResult rectNear(const Rect& a, const Rect& b, double eps = 1e-12) {
    if (std::abs(a.x - b.x) <= eps && std::abs(a.y - b.y) <= eps && std::abs(a.w - b.w) <= eps &&
        std::abs(a.h - b.h) <= eps) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.w << ", " << a.h << ") vs (" << b.x
                                         << ", " << b.y << ", " << b.w << ", " << b.h << ")";
}

// Sets just the model and the standard on a default ColourSpace; the other fields keep their
// defaults.
inline engine::ColourSpace srgbSpace() {
    engine::ColourSpace cs;
    cs.model = engine::ColourSpace::Model::rgb;
    cs.standard = engine::ColourSpace::Standard::sRGB;
    return cs;
}

// An 8-bit image of one colour.
inline engine::PixelImage solid(int w, int h, std::initializer_list<int> pixel, bool alpha = false, int bits = 8) {
    // The length of the list is the channel count, so with `alpha` set the list must include the
    // alpha sample too. Values are stored as given and not scaled to the depth: full white is 255
    // at 8 bits but 65535 at 16.
    const int ch = int(pixel.size());
    auto img = engine::PixelImage::create(w, h, ch, bits, alpha, srgbSpace());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int c = 0;
            for (int v : pixel) {
                std::size_t i = std::size_t(x) * ch + c++;
                if (bits == 16) {
                    img.row16(y)[i] = std::uint16_t(v);
                } else {
                    img.row(y)[i] = std::uint8_t(v);
                }
            }
        }
    }
    return img;
}

// A grey-ramp RGB image whose pixel (x, y) is (x, y, x ^ y) mod 256: every position distinct.
inline engine::PixelImage pattern(int w, int h) {
    auto img = engine::PixelImage::create(w, h, 3, 8, false, srgbSpace());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + std::size_t(x) * 3;
            // The casts keep the low eight bits, so beyond 256 pixels the values start over: x =
            // 256 looks like x = 0.
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x ^ y);
        }
    }
    return img;
}

// `values` is always packed, w × h floats row by row, whatever the stride of the buffer. The
// stride is in bytes and 0 asks for rows without padding, w · 4; a larger one lets a test check
// that code steps by the stride and not by the width.
inline MaskPixelBuffer floatMask(int w, int h, const std::vector<float>& values, std::size_t stride = 0) {
    MaskPixelBuffer b(MaskPixelBuffer::oneComponent32Float, w, h, stride ? stride : std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            b.floatRow(y)[x] = values[std::size_t(y) * w + x];
        }
    }
    return b;
}

// A segmenter that answers a fixed map (scaled to nothing: the caller gives the right size).
inline ForegroundSegmenter fakeSegmenter(std::function<MaskPixelBuffer(const engine::PixelImage&)> scaled) {
    // The second function reports no reason, so this segmenter counts as available. Tests that
    // never run a segmentation can pass {} for the map, which leaves the first function empty;
    // calling it would then throw.
    return ForegroundSegmenter{
        std::move(scaled),
        [] { return std::optional<std::string>(); },
        [] {
            return std::optional<SegmentationModelInfo>(
                SegmentationModelInfo{"isnet-general-use", std::string(64, 'a'), "OpenCV DNN", "4.6.0"});
        },
    };
}

using testkit::samplePhoto;

// A missing file and a failed decode both give nullopt, so a caller cannot tell one from the
// other.
inline std::optional<engine::PixelImage> loadPhoto(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    auto bytes = platform::files::readBytes(path);
    auto decoded = engine::decoders::decode(bytes);
    if (!decoded.image) {
        return std::nullopt;
    }
    return std::move(*decoded.image);
}

// The installed network, or a skip when it is not (CI installs it with scripts/fetch-models).
inline bool modelInstalled() { return !SegmentationModel::shared().unavailableReason().has_value(); }
// This is a macro because GTEST_SKIP returns from the function it stands in. Use it directly in a
// test body: inside a helper it would leave only the helper, and the test would run on.
#define PELORIN_REQUIRE_MODEL()                                                                                        \
    if (!::pelorin::subject::test::modelInstalled()) {                                                                 \
        GTEST_SKIP() << "ISNet is not installed (scripts/fetch-models)";                                               \
    }

// Where the tests leave images to look at: <build>/subject-artifacts (or $PELORIN_ARTIFACTS).
inline std::filesystem::path artifactsDir() {
    // Without the variable the images go under the system's temporary directory. Creating a
    // directory that already exists is no error, so this can run on every call.
    const char* env = std::getenv("PELORIN_ARTIFACTS");
    std::filesystem::path dir = env ? env : std::filesystem::temp_directory_path() / "pelorin-subject-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes an image as PNG through a PAM file and ImageMagick (only for looking at).
inline void dumpPNG(const engine::PixelImage& img, const std::string& name) {
    auto dir = artifactsDir();
    auto pam = dir / (name + ".pam");
    {
        // The stream lives in a block of its own so that it is flushed and closed before `convert`
        // opens the file.
        std::ofstream f(pam, std::ios::binary);
        // Indexed by channel count, so entry 0 is only a filler.
        const char* tuple[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        f << "P7\nWIDTH " << img.width() << "\nHEIGHT " << img.height() << "\nDEPTH " << img.channels() << "\nMAXVAL "
          << (img.bitsPerComponent() == 16 ? 65535 : 255) << "\nTUPLTYPE " << tuple[std::min(img.channels(), 4)]
          << "\nENDHDR\n";
        for (int y = 0; y < img.height(); ++y) {
            if (img.bitsPerComponent() == 16) {
                for (std::size_t i = 0; i < std::size_t(img.width()) * img.channels(); ++i) {
                    // PAM stores 16-bit samples with the high byte first: 0x1234 goes out as 0x12,
                    // 0x34 on any machine.
                    std::uint16_t v = img.row16(y)[i];
                    f.put(char(v >> 8)).put(char(v & 0xFF));
                }
            } else {
                f.write(reinterpret_cast<const char*>(img.row(y)), std::streamsize(img.rowBytes()));
            }
        }
    }
    std::string cmd = "convert '" + pam.string() + "' '" + (dir / (name + ".png")).string() + "' 2>/dev/null";
    // The PAM is removed only once the PNG exists. Without ImageMagick it stays as the picture to
    // look at, and the test does not fail.
    if (std::system(cmd.c_str()) == 0) {
        std::filesystem::remove(pam);
    }
}

// `values` must hold at least w × h bytes, row after row. Each row is copied to where row(y)
// points, so the copy does not depend on how the image spaces its rows.
inline engine::PixelImage maskImage(int w, int h, const std::vector<std::uint8_t>& values) {
    auto img = engine::PixelImage::create(w, h, 1, 8, false, engine::ColourSpace{engine::ColourSpace::Model::grey});
    for (int y = 0; y < h; ++y) {
        std::memcpy(img.row(y), &values[std::size_t(y) * w], std::size_t(w));
    }
    return img;
}

} // namespace pelorin::subject::test
