// The mask steps of one inspection rebuild against OpenCV in the same process, one thread each:
// expand 4 (cv::dilate, 9 × 9), 50 brush squares of radius 18 (rectangle fills) and feather 8
// (cv::blur, 17 × 17) on a 4000 × 3000 mask made from a sample photo.
// Usage: pelorin_mask_rebuild_bench <photo.png> [repetitions]. Prints the best times and, last,
// "ratio mask-rebuild = R.RR" (ours over OpenCV's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "subject/BackgroundRemoval.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/SegmentationModel.h"

using namespace pelorin;

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Keeps the shortest run, as a disturbance from the system can only lengthen one. `reps` must be
// at least 1, or the starting 1e300 comes back as the time. What `f` writes to its captures stays
// as the last run left it, not the fastest.
template <class F> double bestOf(int reps, F&& f) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const auto t = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds(t, std::chrono::steady_clock::now()));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <photo> [repetitions]\n", argv[0]);
        return 2;
    }
    // Text that is not a number gives 0 from atoi and is raised to 1, so `bestOf` has a run to
    // measure.
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto decoded = engine::decoders::decode(platform::files::readBytes(argv[1]));
    if (!decoded.image || decoded.image->bitsPerComponent() != 8 || decoded.image->channels() < 3) {
        std::fprintf(stderr, "cannot use %s (an 8-bit RGB photo is needed)\n", argv[1]);
        return 1;
    }
    // Set before the first OpenCV call; otherwise dilate and blur could split their rows over
    // several cores.
    cv::setNumThreads(1);
    const int W = 4000, H = 3000;

    // The mask: the segmentation network's on the photo when installed, else the photo's
    // brightness above its mean; then brought to 4000 × 3000.
    const engine::PixelImage& photo = *decoded.image;
    cv::Mat small;
    const char* origin = "network";
    if (!subject::SegmentationModel::shared().unavailableReason()) {
        const subject::ForegroundMask m = subject::BackgroundRemoval::generateMask(photo, 1);
        // The inner Mat only borrows the values of `m`, which ends with this block, so `clone`
        // takes a copy that outlives it.
        small = cv::Mat(m.height, m.width, CV_8UC1, const_cast<std::uint8_t*>(m.values.data())).clone();
    } else {
        origin = "brightness";
        cv::Mat rgb(photo.height(), photo.width(), CV_8UC(photo.channels()), const_cast<std::uint8_t*>(photo.row(0)),
                    photo.strideBytes());
        cv::Mat grey;
        cv::cvtColor(rgb, grey, photo.channels() == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);
        // Strictly above the mean becomes 255, the rest 0: with a mean of 100, a grey of 100 gives
        // 0 and 101 gives 255.
        cv::threshold(grey, small, cv::mean(grey)[0], 255, cv::THRESH_BINARY);
    }
    cv::Mat big;
    cv::resize(small, big, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    // `resize` allocates `big` as one unpadded block, so datastart to dataend is exactly 4000 ×
    // 3000 = 12,000,000 bytes.
    subject::ForegroundMask mask{W, H, 0, std::vector<std::uint8_t>(big.datastart, big.dataend)};

    // 50 squares of radius 18 (side 36), alternately include and exclude, spread over the mask.
    std::vector<subject::BackgroundRemovalMaskRecord::RegionEdit> edits;
    for (int i = 0; i < 50; ++i) {
        // The remainders keep each square inside the mask, which the cv::Rect views below require:
        // x is at most 3963, so its last column is 3998. For i = 5, 4055 % 3964 gives x = 91, and
        // y stays 2885.
        const int x = (i * 811) % (W - 36), y = (i * 577) % (H - 36);
        edits.push_back({i % 2 ? "exclude" : "include", x, y, 36, 36});
    }
    const subject::BackgroundRemovalMaskRecord record(8, 4, edits);

    subject::ForegroundMask ours;
    const double oursSeconds = bestOf(reps, [&] { ours = record.apply(mask); });

    cv::Mat peer;
    // A reach of 4 on both sides of the centre pixel makes 2 × 4 + 1 = 9; the blur's 17 comes from
    // radius 8 the same way.
    const cv::Mat dilateKernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    const double peerSeconds = bestOf(reps, [&] {
        // A view, not a copy: dilate writes into `grown`, so `mask` is the same for every
        // repetition.
        cv::Mat source(H, W, CV_8UC1, mask.values.data());
        cv::Mat grown;
        cv::dilate(source, grown, dilateKernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // After the dilation and before the blur, so the squares are not grown but their edges are
        // softened. They go in list order: where two overlap, the later one wins.
        for (const auto& e : edits) grown(cv::Rect(e.x, e.y, e.w, e.h)).setTo(e.op == "include" ? 255 : 0);
        cv::blur(grown, peer, cv::Size(17, 17), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    });

    // Each step alone (ours on a copy made outside the timing).
    subject::ForegroundMask step = mask;
    // `expand` and `feather` change the mask in place, so each repetition needs a fresh copy. This
    // time is subtracted below: 0.015 s with a copy of 0.002 s is reported as 0.013 s.
    const double oursCopy = bestOf(reps, [&] { step = mask; });
    const double oursExpand = bestOf(reps,
                                     [&] {
                                         step = mask;
                                         step.expand(4);
                                     }) -
                              oursCopy;
    const double oursFeather = bestOf(reps,
                                      [&] {
                                          step = mask;
                                          step.feather(8);
                                      }) -
                               oursCopy;
    cv::Mat scratch;
    const double peerDilate = bestOf(reps, [&] {
        cv::dilate(cv::Mat(H, W, CV_8UC1, mask.values.data()), scratch, dilateKernel, cv::Point(-1, -1), 1,
                   cv::BORDER_REPLICATE);
    });
    const double peerBlur = bestOf(reps, [&] {
        cv::blur(cv::Mat(H, W, CV_8UC1, mask.values.data()), scratch, cv::Size(17, 17), cv::Point(-1, -1),
                 cv::BORDER_REPLICATE);
    });

    // The two agree before feathering (the feathers treat the border differently).
    subject::BackgroundRemovalMaskRecord unfeathered(0, 4, edits);
    const subject::ForegroundMask oursSharp = unfeathered.apply(mask);
    cv::Mat peerSharp;
    cv::dilate(cv::Mat(H, W, CV_8UC1, mask.values.data()), peerSharp, dilateKernel, cv::Point(-1, -1), 1,
               cv::BORDER_REPLICATE);
    for (const auto& e : edits) peerSharp(cv::Rect(e.x, e.y, e.w, e.h)).setTo(e.op == "include" ? 255 : 0);
    // An exact comparison byte by byte; it relies on `peerSharp` being one continuous block with
    // as many bytes as our values.
    const bool same = std::equal(oursSharp.values.begin(), oursSharp.values.end(), peerSharp.datastart);
    long long interiorDiff = 0;
    // The margin equals the feather radius: at x = 8 the 17-pixel window covers columns 0 to 16,
    // so no pixel compared here depends on the border rule.
    for (int y = 8; y < H - 8; ++y)
        for (int x = 8; x < W - 8; ++x)
            interiorDiff = std::max<long long>(interiorDiff, std::abs(int(ours.values[std::size_t(y) * W + x]) -
                                                                      int(peer.at<std::uint8_t>(y, x))));

    std::printf("mask=%s %dx%d threads=1 reps=%d\n", origin, W, H, reps);
    std::printf("ours_s=%.4f (expand 4, 50 edits r18, feather 8)\n", oursSeconds);
    std::printf("opencv_s=%.4f (dilate 9x9, 50 rectangle fills, blur 17x17)\n", peerSeconds);
    std::printf("steps: ours copy %.4f expand %.4f feather %.4f; opencv dilate %.4f blur %.4f\n", oursCopy, oursExpand,
                oursFeather, peerDilate, peerBlur);
    std::printf("expand+edits identical=%s feather max interior difference=%lld\n", same ? "yes" : "no", interiorDiff);
    // Below 1 ours is the faster: 0.030 s against 0.040 s prints 0.75.
    std::printf("ratio mask-rebuild = %.2f\n", oursSeconds / peerSeconds);
    // Only the comparison before feathering decides the exit status; the times and the feather
    // difference are just printed.
    return same ? 0 : 1;
}
