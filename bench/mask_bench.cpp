// Times one foreground mask of a photo: usage pelorin_mask_bench <photo.png> [repetitions].
// Prints "load_s=… mask_s=… (best of N) width=… height=…" and the peer's "opencv_s=…": the same
// network, loaded on its own, run on the same pixels the plain OpenCV way (resize to the
// network's input, blobFromImage, forward, resize the probabilities back), best of N too.
// Peak memory is measured outside.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SegmentationModel.h"

using namespace pelorin;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <photo> [repetitions]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    auto decoded = engine::decoders::decode(platform::files::readBytes(argv[1]));
    if (!decoded.image) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    auto clock = [] { return std::chrono::steady_clock::now(); };
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };

    auto t0 = clock();
    if (auto reason = subject::SegmentationModel::shared().unavailableReason()) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    const double load = seconds(t0, clock());
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        subject::SegmentationModel::shared().forgetMaps(); // each repetition runs the network
        auto t = clock();
        subject::ForegroundMask mask = subject::BackgroundRemoval::generateMask(*decoded.image, 1);
        best = std::min(best, seconds(t, clock()));
        if (mask.width != decoded.image->width()) return 1;
    }
    std::printf("load_s=%.3f mask_s=%.3f width=%d height=%d reps=%d\n", load, best, decoded.image->width(),
                decoded.image->height(), reps);

    // The peer: the decoded sRGB bytes as they are (an 8-bit RGB photo here).
    const engine::PixelImage& image = *decoded.image;
    if (image.bitsPerComponent() != 8 || image.channels() != 3) {
        std::fprintf(stderr, "the OpenCV peer takes 8-bit RGB photos\n");
        return 1;
    }
    cv::dnn::Net net = cv::dnn::readNetFromONNX((platform::paths::modelsDir() / "isnet" / "isnet.onnx").string());
    double peer = 1e300;
    for (int i = 0; i < reps; ++i) {
        auto t = clock();
        cv::Mat src(image.height(), image.width(), CV_8UC3, const_cast<std::uint8_t*>(image.row(0)), image.rowBytes());
        cv::Mat resized, scaled;
        cv::resize(src, resized, cv::Size(1024, 1024), 0, 0, cv::INTER_AREA);
        net.setInput(cv::dnn::blobFromImage(resized, 1.0 / 255.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), false,
                                            false, CV_32F),
                     "input");
        cv::Mat out = net.forward("output");
        cv::resize(cv::Mat(1024, 1024, CV_32F, out.ptr<float>()), scaled, cv::Size(image.width(), image.height()), 0, 0,
                   cv::INTER_CUBIC);
        peer = std::min(peer, seconds(t, clock()));
    }
    std::printf("opencv_s=%.3f\n", peer);
    return 0;
}
