// The standard colour spaces, with ICC profiles made by lcms2 once per process.
#include "engine/Image.h"

#include "engine/CHandles.h"

#include <mutex>

namespace pelorin::engine {

namespace {

// Calls lcms2 twice: with a null buffer to learn the size, then to fill a vector of that size.
// Gives null on failure, which hasProfile() reports as no profile. The caller still owns the
// handle.
std::shared_ptr<const std::vector<std::uint8_t>> saveProfile(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    if (!p || !cmsSaveProfileToMem(p, nullptr, &size) || size == 0) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    if (!cmsSaveProfileToMem(p, bytes->data(), &size)) {
        return nullptr;
    }
    return bytes;
}

// If the text object cannot be allocated, the profile simply keeps the description it had.
void describe(cmsHPROFILE p, const wchar_t* text) {
    cms::Mlu mlu(cmsMLUalloc(nullptr, 1));
    if (!mlu) {
        return;
    }
    cmsMLUsetWide(mlu.get(), "en", "US", text);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu.get());
}

} // namespace

ColourSpace ColourSpace::sRGB() {
    // Built on the first call; later calls share the same bytes, and a failed build stays null for
    // the whole process.
    static const auto icc = [] {
        cms::Profile p(cmsCreate_sRGBProfile());
        return saveProfile(p.get());
    }();
    return ColourSpace{Model::rgb, icc, Standard::sRGB};
}

ColourSpace ColourSpace::displayP3() {
    static const auto icc = [] {
        cmsCIExyY white{0.3127, 0.3290, 1.0};
        cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        // lcms2's type 4 curve, in the order g, a, b, c, d: (a·x + b)^g from d upwards, c·x below
        // it. At x = 1 it gives exactly 1; at 0.04045 both branches give about 0.0031.
        const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cms::ToneCurve curve(cmsBuildParametricToneCurve(nullptr, 4, params));
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        cms::Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
        if (!p) {
            return std::shared_ptr<const std::vector<std::uint8_t>>();
        }
        describe(p.get(), L"Display P3");
        return saveProfile(p.get());
    }();
    return ColourSpace{Model::rgb, icc, Standard::displayP3};
}

std::string_view ColourSpace::standardName(Standard standard) {
    switch (standard) {
    case Standard::sRGB: return "SRGB";
    case Standard::displayP3: return "DisplayP3";
    case Standard::genericGrayGamma2_2: return "GenericGrayGamma2_2";
    case Standard::genericCMYK: return "GenericCMYK";
    }
    return "";
}

ColourSpace ColourSpace::embedded(Model model, std::vector<std::uint8_t> icc) {
    // With no standard set, even bytes identical to sRGB()'s compare unequal to it.
    return ColourSpace{model, std::make_shared<const std::vector<std::uint8_t>>(std::move(icc)), std::nullopt};
}

} // namespace pelorin::engine
