/*
 * Checks what each export format can do, which formats can be written on this machine, and how a
 * source file name leads to an output format. The first test uses fixed tables, while the
 * writability test asks libheif directly and expects the engine to agree. The matching and note
 * tests pass in their own predicate for what is writable, so their results do not depend on the
 * encoders installed.
 */
#include "engine/ExportFormat.h"

#include <libheif/heif.h>

#include <gtest/gtest.h>

using namespace pelorin::engine;

TEST(ExportFormatTest, PerCaseProperties) {
    struct Row {
        ExportFormat f;
        const char *raw, *title, *ext;
        bool alpha, sixteen;
    };
    // The rows stand in the order of allCases, because the loop below compares them by index. A
    // new format needs a row here and a new count in the assertion and the loop.
    const Row rows[] = {
        {ExportFormat::png, "png", "PNG", "png", true, true},
        {ExportFormat::jpeg, "jpeg", "JPEG", "jpg", false, false},
        {ExportFormat::tiff, "tiff", "TIFF", "tif", true, true},
        {ExportFormat::webp, "webp", "WebP", "webp", true, false},
        {ExportFormat::avif, "avif", "AVIF", "avif", true, true},
        {ExportFormat::heic, "heic", "HEIC", "heic", true, true},
    };
    ASSERT_EQ(ExportFormat::allCases().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(ExportFormat::allCases()[i], r.f);
        EXPECT_EQ(r.f.rawValue(), r.raw);
        EXPECT_EQ(r.f.title(), r.title);
        EXPECT_EQ(r.f.fileExtension(), r.ext);
        EXPECT_EQ(r.f.supportsAlpha(), r.alpha) << r.raw;
        EXPECT_EQ(r.f.supports16Bit(), r.sixteen) << r.raw;
        // Reading a raw value back must return the same format, so no two formats can share one.
        EXPECT_EQ(ExportFormat::fromRawValue(r.raw), r.f);
    }
    // Only the exact raw value is accepted: neither the title, a file extension such as jpg, nor
    // another letter case.
    for (const char* bad : {"JPEG", "jpg", "Png", "tif", ""}) EXPECT_FALSE(ExportFormat::fromRawValue(bad)) << bad;
    EXPECT_EQ(ExportFormat::recipeFormats(), (std::vector<ExportFormat>{ExportFormat::png, ExportFormat::jpeg,
                                                                        ExportFormat::tiff, ExportFormat::webp}));
}

TEST(ExportFormatTest, WritabilityComesFromLibheifEncoders) {
    // libheif is initialised before its encoders are queried, so that its built-in plugins are
    // registered.
    heif_init(nullptr);
    const heif_encoder_descriptor* d[4];
    // The null name filter matches any encoder, and the call returns how many descriptors it
    // stored, up to the 4 that d can hold. One is enough to make the format writable.
    const bool av1 = heif_get_encoder_descriptors(heif_compression_AV1, nullptr, d, 4) > 0;
    const bool hevc = heif_get_encoder_descriptors(heif_compression_HEVC, nullptr, d, 4) > 0;
    EXPECT_EQ(ExportFormat(ExportFormat::avif).isWritable(), av1);
    EXPECT_EQ(ExportFormat(ExportFormat::heic).isWritable(), hevc);
    EXPECT_TRUE(ExportFormat(ExportFormat::png).isWritable());
    EXPECT_TRUE(ExportFormat(ExportFormat::webp).isWritable());
    // Four formats are expected in the menu whatever is installed. AVIF and then HEIC follow only
    // if libheif has an encoder, and the order matters because vectors are compared element by
    // element.
    std::vector<ExportFormat> menu{ExportFormat::png, ExportFormat::jpeg, ExportFormat::tiff, ExportFormat::webp};
    if (av1) menu.push_back(ExportFormat::avif);
    if (hevc) menu.push_back(ExportFormat::heic);
    EXPECT_EQ(ExportFormat::menuFormats(), menu);
    EXPECT_EQ(ExportFormat::writableTypeIdentifiers().count("public.png"), 1u);
}

TEST(ExportFormatTest, MatchingByExtension) {
    auto both = [](ExportFormat) { return true; };
    // Despite its name, this predicate refuses only AVIF and HEIC and accepts the other formats.
    auto none = [](ExportFormat f) { return f != ExportFormat::avif && f != ExportFormat::heic; };
    struct Row {
        const char* name;
        ExportFormat writable, notWritable;
    };
    // Extensions match in any letter case, camera RAW names give TIFF, and unknown or missing
    // extensions give PNG. Only the AVIF and HEIC rows differ between the two columns: image.heic
    // stays HEIC when that is writable and becomes JPEG when it is not.
    const Row rows[] = {
        {"photo.JPG", ExportFormat::jpeg, ExportFormat::jpeg},  {"photo.jpeg", ExportFormat::jpeg, ExportFormat::jpeg},
        {"a.png", ExportFormat::png, ExportFormat::png},        {"scan.tif", ExportFormat::tiff, ExportFormat::tiff},
        {"scan.TIFF", ExportFormat::tiff, ExportFormat::tiff},  {"shot.dng", ExportFormat::tiff, ExportFormat::tiff},
        {"shot.cr3", ExportFormat::tiff, ExportFormat::tiff},   {"shot.NEF", ExportFormat::tiff, ExportFormat::tiff},
        {"anim.gif", ExportFormat::png, ExportFormat::png},     {"noext", ExportFormat::png, ExportFormat::png},
        {"x.unknownext", ExportFormat::png, ExportFormat::png}, {"a.webp", ExportFormat::webp, ExportFormat::webp},
        {"image.heic", ExportFormat::heic, ExportFormat::jpeg}, {"image.heif", ExportFormat::heic, ExportFormat::jpeg},
        {"image.avif", ExportFormat::avif, ExportFormat::jpeg}, {"/dir.png/file", ExportFormat::png, ExportFormat::png},
        {"x.psd", ExportFormat::png, ExportFormat::png},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ExportFormat::matching(r.name, both), r.writable) << r.name;
        EXPECT_EQ(ExportFormat::matching(r.name, none), r.notWritable) << r.name;
    }
}

TEST(ExportFormatTest, SameAsSourceNote) {
    // Builds a predicate that accepts every format except those listed. The inner lambda captures
    // the set by copy, since the parameter is gone once the outer call returns.
    auto only = [](std::set<ExportFormat::Value> missing) {
        return [missing](ExportFormat f) { return !missing.count(f); };
    };
    EXPECT_EQ(ExportFormat::sameAsSourceNote(only({ExportFormat::avif, ExportFormat::heic})),
              "PNG, JPEG, TIFF and WebP keep their format. AVIF and HEIC saves as JPEG on this computer. Camera RAW "
              "saves as TIFF, anything else as PNG.");
    EXPECT_EQ(
        ExportFormat::sameAsSourceNote(only({})),
        "PNG, JPEG, TIFF, WebP, AVIF and HEIC keep their format. Camera RAW saves as TIFF, anything else as PNG.");
    // With one format missing, AVIF leaves the first sentence and gets the JPEG sentence to
    // itself, while HEIC stays in the list.
    EXPECT_EQ(ExportFormat::sameAsSourceNote(only({ExportFormat::avif})),
              "PNG, JPEG, TIFF, WebP and HEIC keep their format. AVIF saves as JPEG on this computer. Camera RAW "
              "saves as TIFF, anything else as PNG.");
    EXPECT_EQ(ExportFormat::sameAsSourceTitle(), "Same as source");
}
