/*
 * Converts 8-bit RGB pictures into premultiplied display pixels and makes reduced and veiled
 * copies of them. A conversion takes a colour transform from a small locked cache, unless source
 * and display are both sRGB, and then works through the rows in parallel. The two area reductions
 * share one table of coverage weights: areaAverage needs the whole picture at once, while
 * AreaReduction is fed bands from the top through add until complete() holds, and then gives up
 * its picture through take. Each parallel task writes only its own output rows and its own scratch
 * buffers, so the row loops need no locks.
 */
#include "preview/DisplayConversion.h"

#include "engine/CHandles.h"
#include "engine/Parallel.h"
#include "engine/WorkingSpace.h"
#include "platform/Dispatch.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>

namespace pelorin::preview::DisplayConversion {

namespace {

using engine::cms::Profile;

// A null pointer and an empty vector both stand for sRGB. The bytes of a real sRGB profile are not
// recognised here and count as a profile like any other.
bool isSRGBProfile(const DisplayProfile& p) { return !p || p->empty(); }

Profile openProfile(const std::vector<std::uint8_t>* icc) {
    if (!icc || icc->empty()) return Profile(cmsCreate_sRGBProfile());
    // Gives a null handle for bytes lcms2 cannot read, so the result has to be tested before use.
    return Profile(cmsOpenProfileFromMem(icc->data(), cmsUInt32Number(icc->size())));
}

// One cached transform: from a source profile (empty: sRGB) to the display's, for 3 or 4 input
// channels. Made with cmsFLAGS_NOCACHE, so one transform serves every thread at once.
struct CachedTransform {
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> display;
    int channels = 0;
    // Shared with the renders that use it, so a transform dropped from the cache lives on until
    // the last of them lets go.
    std::shared_ptr<void> transform;
};

std::shared_ptr<void> transformFor(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& display,
                                   int channels) {
    // Never destroyed: a render still running while the process exits converts through it.
    static auto& lock = *new std::mutex;
    // Kept in order of use, the most recent first.
    static auto& cache = *new std::list<CachedTransform>;
    // Held while a transform is built as well, so two threads asking for the same pair do not both
    // build it; the second waits and finds it in the cache.
    std::lock_guard guard(lock);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->channels == channels && it->source == source && it->display == display) {
            // Moves the entry to the front without copying the profiles, which leaves the least
            // recently used entry at the back.
            cache.splice(cache.begin(), cache, it);
            return cache.front().transform;
        }
    }
    // Through the working space: every colour conversion uses its one rendering intent.
    std::shared_ptr<void> shared = engine::WorkingSpace::displayTransform8(source, display, channels == 4);
    // Thrown before anything is stored, so a failure is not cached and the next call tries again.
    if (!shared) throw std::runtime_error("the preview's colour conversion cannot be built");
    cache.push_front({source, display, channels, shared});
    // The ninth entry pushes out the one unused for longest.
    if (cache.size() > 8) cache.pop_back();
    return shared;
}

// Rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 255 returns
// c unchanged.
inline std::uint8_t premultiplied(unsigned c, unsigned a) { return std::uint8_t((c * a + 127) / 255); }

// Rows in fixed chunks across the shared pool; each row depends on itself alone, so the picture is
// the same for any number of threads.
void forRows(int rows, const std::function<void(int, int)>& body) {
    // The body gets half-open ranges counted from 0, so a caller working on a window of rows adds
    // its own first row.
    engine::parallelChunks(&platform::ThreadPool::shared(), rows, 32, body);
}

// Undoes premultiplied(): 100 at alpha 128 gives (25500 + 64) / 128 = 199, which multiplies back
// to 100. Alpha 0 gives 0 instead of dividing by zero, and the minimum covers a colour larger than
// its alpha, which would not fit a byte.
inline std::uint8_t straight(unsigned c, unsigned a) {
    return a == 0 ? 0 : std::uint8_t(std::min(255u, (c * 255 + a / 2) / a));
}

} // namespace

bool usableDisplayProfile(const std::vector<std::uint8_t>& icc) {
    // Empty bytes are refused here, although an empty DisplayProfile stands for sRGB elsewhere.
    if (icc.empty()) return false;
    Profile p = openProfile(&icc);
    return p && cmsGetColorSpace(p.get()) == cmsSigRgbData;
}

bool sameProfile(const DisplayProfile& a, const DisplayProfile& b) {
    // Once neither side is sRGB, both pointers are known to be non-null and can be dereferenced
    // below.
    if (isSRGBProfile(a) || isSRGBProfile(b)) return isSRGBProfile(a) && isSRGBProfile(b);
    return *a == *b;
}

PreviewImage toDisplay(const engine::PixelImage& image, const DisplayProfile& display) {
    PreviewImage out = PreviewImage::create(image.width(), image.height());
    toDisplayRows(image, display, out, 0);
    return out;
}

void toDisplayRows(const engine::PixelImage& image, const DisplayProfile& display, PreviewImage& out, int outY) {
    const int channels = image.channels();
    if (image.bitsPerComponent() != 8 || (channels != 3 && channels != 4) ||
        image.colourSpace().model != engine::ColourSpace::Model::rgb) {
        throw std::runtime_error("the preview shows 8-bit RGB images only");
    }
    const int w = image.width(), h = image.height();
    // A band must span the full width of the picture and lie wholly inside it, since the row loops
    // below do no bounds checks of their own.
    if (out.width() != w || outY < 0 || outY + h > out.height()) {
        throw std::logic_error("display rows outside the picture");
    }
    // With four channels but no alpha, the fourth byte is ignored and the pixel is written opaque.
    const bool alpha = channels == 4 && image.hasAlpha();
    const bool premultipliedInput = alpha && image.premultiplied();
    // With sRGB on both sides no transform is fetched, and the pixels are only premultiplied and
    // packed.
    const bool identity = engine::WorkingSpace::isSRGB(image.colourSpace()) && isSRGBProfile(display);

    std::shared_ptr<void> transform;
    if (!identity) {
        static const std::vector<std::uint8_t> none;
        const auto& space = image.colourSpace();
        const bool sourceSRGB = engine::WorkingSpace::isSRGB(space);
        // An empty vector stands for sRGB in the cache key, so an image without a profile shares
        // its transform with an sRGB one.
        transform = transformFor(sourceSRGB || !space.hasProfile() ? none : *space.icc,
                                 isSRGBProfile(display) ? none : *display, channels);
    }
    forRows(h, [&](int y0, int y1) {
        // One scratch row for each chunk, so threads do not share it; it stays empty when the
        // input is already straight.
        std::vector<std::uint8_t> straightRow(premultipliedInput ? std::size_t(w) * 4 : 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* in = image.row(y);
            // Profile conversion is not linear, so it has to see the straight colours. Alpha is
            // divided out here and multiplied back in after the conversion.
            if (premultipliedInput) {
                for (int x = 0; x < w; ++x) {
                    const unsigned a = in[4 * x + 3];
                    for (int c = 0; c < 3; ++c) straightRow[4 * x + c] = straight(in[4 * x + c], a);
                    straightRow[4 * x + 3] = std::uint8_t(a);
                }
                in = straightRow.data();
            }
            std::uint32_t* o = out.row(outY + y);
            if (identity) {
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* p = in + std::size_t(x) * channels;
                    const unsigned a = alpha ? p[3] : 255;
                    o[x] = PreviewImage::pack(premultiplied(p[0], a), premultiplied(p[1], a), premultiplied(p[2], a),
                                              a);
                }
                continue;
            }
            auto* bytes = reinterpret_cast<std::uint8_t*>(o);
            // Writes straight into the output row, which the loop below then repacks in place, one
            // pixel at a time.
            cmsDoTransform(transform.get(), in, bytes, cmsUInt32Number(w));
            for (int x = 0; x < w; ++x) {
                // Memory order B, G, R, A: the native 0xAARRGGBB word on a little-endian machine.
                std::uint8_t* p = bytes + 4 * std::size_t(x);
                // Alpha is read from the input row, not from the fourth byte of the converted
                // pixel. With three channels there is none to read, and the pixel is opaque.
                const unsigned a = alpha ? in[std::size_t(x) * 4 + 3] : 255;
                o[x] = PreviewImage::pack(premultiplied(p[2], a), premultiplied(p[1], a), premultiplied(p[0], a), a);
            }
        }
    });
}

namespace {

// For each output index along one axis: the first source index it covers and the weights of the
// source pixels under it (summing to 1).
struct AxisWeights {
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};

AxisWeights axisWeights(int from, int to) {
    AxisWeights a;
    a.first.resize(std::size_t(to));
    a.weights.resize(std::size_t(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        // The last end is held to the source length, which the multiplication could overshoot by a
        // rounding error.
        const double start = i * step, end = std::min((i + 1) * step, double(from));
        const int s = std::min(int(std::floor(start)), from - 1);
        // At least s + 1, so each output has one source pixel or more and ws[0] below exists.
        const int e = std::max(std::min(int(std::ceil(end)), from), s + 1);
        a.first[std::size_t(i)] = s;
        auto& ws = a.weights[std::size_t(i)];
        double total = 0;
        for (int k = s; k < e; ++k) {
            // The length of source pixel k, from k to k + 1, that lies between start and end.
            const double wgt = std::max(0.0, std::min(end, k + 1.0) - std::max(start, double(k)));
            ws.push_back(float(wgt));
            total += wgt;
        }
        // If rounding leaves no coverage at all, the first pixel takes the whole weight, which
        // avoids dividing by zero.
        if (total <= 0) {
            ws.assign(ws.size(), 0.0f);
            ws[0] = 1.0f;
        } else {
            for (auto& wgt : ws) wgt = float(wgt / total);
        }
    }
    return a;
}

} // namespace

PreviewImage areaAverage(const PreviewImage& image, int width, int height) {
    // No average can be taken here, so a new picture of the requested size is returned, with
    // negative sides raised to 0.
    if (width < 1 || height < 1 || image.empty()) return PreviewImage::create(std::max(width, 0), std::max(height, 0));
    PreviewImage out = PreviewImage::create(width, height);
    const AxisWeights ax = axisWeights(image.width(), width);
    const AxisWeights ay = axisWeights(image.height(), height);
    forRows(height, [&](int y0, int y1) {
        // Sums stay in floating point until the row is complete, so rounding happens once for each
        // output pixel and not once for each source row.
        std::vector<float> accumulated(std::size_t(width) * 4);
        for (int y = y0; y < y1; ++y) {
            std::fill(accumulated.begin(), accumulated.end(), 0.0f);
            const auto& wy = ay.weights[std::size_t(y)];
            for (std::size_t k = 0; k < wy.size(); ++k) {
                const std::uint32_t* row = image.row(ay.first[std::size_t(y)] + int(k));
                for (int x = 0; x < width; ++x) {
                    const auto& wx = ax.weights[std::size_t(x)];
                    const int x0 = ax.first[std::size_t(x)];
                    float b = 0, g = 0, r = 0, a = 0;
                    for (std::size_t j = 0; j < wx.size(); ++j) {
                        const std::uint32_t p = row[x0 + int(j)];
                        b += wx[j] * float(PreviewImage::blue(p));
                        g += wx[j] * float(PreviewImage::green(p));
                        r += wx[j] * float(PreviewImage::red(p));
                        a += wx[j] * float(PreviewImage::alpha(p));
                    }
                    float* acc = &accumulated[std::size_t(x) * 4];
                    acc[0] += wy[k] * r;
                    acc[1] += wy[k] * g;
                    acc[2] += wy[k] * b;
                    acc[3] += wy[k] * a;
                }
            }
            std::uint32_t* o = out.row(y);
            for (int x = 0; x < width; ++x) {
                const float* acc = &accumulated[std::size_t(x) * 4];
                auto q = [](float v) { return unsigned(std::clamp(std::lround(v), 0L, 255L)); };
                const unsigned a = q(acc[3]);
                // Colours are capped at alpha, because a premultiplied colour above its alpha is
                // not valid and float sums can round apart.
                o[x] = PreviewImage::pack(std::min(q(acc[0]), a), std::min(q(acc[1]), a), std::min(q(acc[2]), a), a);
            }
        }
    });
    return out;
}

// An output row passes through three stages: untouched with an empty entry in open, partly summed
// while its source rows arrive, and written to out with its sums released. Rows below finished are
// in the last stage.
struct AreaReduction::State {
    int fromWidth = 0;
    int fromHeight = 0;
    AxisWeights ax;
    AxisWeights ay;
    engine::PixelImage out;
    int received = 0;                     // source rows added so far
    int finished = 0;                     // output rows below this one are done
    std::vector<std::vector<float>> open; // per output row, its sums while rows are missing
};

AreaReduction::AreaReduction(int fromWidth, int fromHeight, int width, int height) : state_(std::make_unique<State>()) {
    if (fromWidth < 1 || fromHeight < 1 || width < 1 || height < 1) {
        throw std::logic_error("an area reduction needs pictures of at least one pixel");
    }
    state_->fromWidth = fromWidth;
    state_->fromHeight = fromHeight;
    state_->ax = axisWeights(fromWidth, width);
    state_->ay = axisWeights(fromHeight, height);
    state_->out = engine::PixelImage::create(width, height, 4, 8, true, engine::ColourSpace::sRGB(), true);
    state_->open.resize(std::size_t(height));
}

AreaReduction::~AreaReduction() = default;

void AreaReduction::add(const engine::PixelImage& rows, int top) {
    State& st = *state_;
    // A band must start exactly where the last one ended, because a repeated or skipped row would
    // spoil the sums. The check comes before any change, so a refused band leaves the state as it
    // was.
    if (top != st.received || rows.width() != st.fromWidth || rows.channels() != 4 || rows.bitsPerComponent() != 8 ||
        top + rows.height() > st.fromHeight) {
        throw std::logic_error("area reduction rows out of order");
    }
    const int end = top + rows.height();
    const int width = st.out.width();
    // The output rows this band adds to: from the first unfinished one while their rows start in it.
    int last = st.finished;
    while (last < st.out.height() && st.ay.first[std::size_t(last)] < end) ++last;
    // For 5 rows reduced to 2 and a first band of 3, output rows 0 and 1 both start inside the
    // band. Row 0 is finished by it, and row 1 takes source row 2 and stays open.
    const int first = st.finished;
    forRows(last - first, [&](int r0, int r1) {
        for (int y = first + r0; y < first + r1; ++y) {
            auto& acc = st.open[std::size_t(y)];
            // Allocated when a row is first reached, so memory is held only for rows in progress.
            if (acc.empty()) acc.assign(std::size_t(width) * 4, 0.0f);
            const auto& wy = st.ay.weights[std::size_t(y)];
            const int from = st.ay.first[std::size_t(y)];
            // Skips the weights used by earlier bands, and k1 stops at the end of this one. In the
            // example, the second band holds source rows 3 and 4, so output row 1, which starts at
            // 2, goes on with weights 1 and 2.
            const std::size_t k0 = std::size_t(std::max(top - from, 0));
            const std::size_t k1 = std::min(wy.size(), std::size_t(end - from));
            for (std::size_t k = k0; k < k1; ++k) {
                const std::uint8_t* row = rows.row(from + int(k) - top);
                for (int x = 0; x < width; ++x) {
                    const auto& wx = st.ax.weights[std::size_t(x)];
                    const int x0 = st.ax.first[std::size_t(x)];
                    float b = 0, g = 0, r = 0, a = 0;
                    for (std::size_t j = 0; j < wx.size(); ++j) {
                        const std::uint8_t* p = row + std::size_t(x0 + int(j)) * 4;
                        b += wx[j] * float(p[2]);
                        g += wx[j] * float(p[1]);
                        r += wx[j] * float(p[0]);
                        a += wx[j] * float(p[3]);
                    }
                    float* sum = &acc[std::size_t(x) * 4];
                    // Source rows are added in the same order as in areaAverage. Float sums depend
                    // on that order, and the two results are meant to agree.
                    sum[0] += wy[k] * r;
                    sum[1] += wy[k] * g;
                    sum[2] += wy[k] * b;
                    sum[3] += wy[k] * a;
                }
            }
            // The sums stay in open, and the next band continues them.
            if (std::size_t(from) + wy.size() > std::size_t(end)) continue; // rows still to come
            std::uint8_t* o = st.out.row(y);
            for (int x = 0; x < width; ++x) {
                const float* sum = &acc[std::size_t(x) * 4];
                auto q = [](float v) { return unsigned(std::clamp(std::lround(v), 0L, 255L)); };
                const unsigned a = q(sum[3]);
                o[4 * x] = std::uint8_t(std::min(q(sum[0]), a));
                o[4 * x + 1] = std::uint8_t(std::min(q(sum[1]), a));
                o[4 * x + 2] = std::uint8_t(std::min(q(sum[2]), a));
                o[4 * x + 3] = std::uint8_t(a);
            }
            // Swapping with a temporary frees the memory, whereas clear() would keep the capacity.
            std::vector<float>().swap(acc);
        }
    });
    // Counters move only after the parallel loop, whose tasks work from the values captured before
    // it.
    st.received = end;
    while (st.finished < st.out.height()) {
        const std::size_t y = std::size_t(st.finished);
        // The same test as in the loop above. Coverage ends never move backwards from one output
        // row to the next, so finished rows form an unbroken run from the top and the count can
        // stop at the first incomplete one.
        if (std::size_t(st.ay.first[y]) + st.ay.weights[y].size() > std::size_t(end)) break;
        ++st.finished;
    }
}

bool AreaReduction::complete() const { return state_->finished == state_->out.height(); }

engine::PixelImage AreaReduction::take() {
    if (!complete()) throw std::logic_error("the area reduction is missing rows");
    // Moves the picture out instead of copying it, so this should be the last call on the object.
    return std::move(state_->out);
}

PreviewImage veil(const PreviewImage& image) {
    PreviewImage out = PreviewImage::create(image.width(), image.height());
    veilRows(image, out, 0, image.height());
    return out;
}

void veilRows(const PreviewImage& image, PreviewImage& out, int rowsFrom, int rowsTo) {
    // Both pictures are indexed with the same x and y, so their sizes must match exactly.
    if (out.width() != image.width() || out.height() != image.height() || rowsFrom < 0 || rowsTo > image.height()) {
        throw std::logic_error("veil rows outside the picture");
    }
    // c + 0.4 × (L − c) with L = 0.3 R + 0.59 G + 0.11 B, in integers scaled by 10⁶ and rounded.
    auto toward = [](unsigned c, unsigned l1000) { return (600000u * c + 400u * l1000 + 500000u) / 1000000u; };
    forRows(rowsTo - rowsFrom, [&](int r0, int r1) {
        for (int y = rowsFrom + r0; y < rowsFrom + r1; ++y) {
            const std::uint32_t* in = image.row(y);
            std::uint32_t* o = out.row(y);
            for (int x = 0; x < image.width(); ++x) {
                const std::uint32_t p = in[x];
                const unsigned r = PreviewImage::red(p), g = PreviewImage::green(p), b = PreviewImage::blue(p);
                const unsigned l1000 = 300 * r + 590 * g + 110 * b;
                const unsigned a = PreviewImage::alpha(p);
                // Premultiplied colours give a luminosity already scaled by alpha, so they can be
                // mixed without dividing alpha out. The cap keeps each colour within its alpha.
                o[x] = PreviewImage::pack(std::min(toward(r, l1000), a), std::min(toward(g, l1000), a),
                                          std::min(toward(b, l1000), a), a);
            }
        }
    });
}

} // namespace pelorin::preview::DisplayConversion
