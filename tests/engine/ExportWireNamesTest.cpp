/*
 * Holds the engine's names for size modes, methods, formats and disclosures to fixed literals. One
 * setting can have several names: its raw value, the one used in documents, and those for agents
 * and intents. Changing a literal here means that documents or peers using the old name no longer
 * match. The last test covers the way back, from a document name to a size mode.
 */
#include "engine/ExportWireNames.h"
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"

#include <gtest/gtest.h>

namespace pelorin::engine {
namespace {

// The names files on disk and peers already use; the table must keep every one of them.
TEST(ExportWireNames, EachSizeModeKeepsItsNameInEveryDocument) {
    // Each row gives one mode's raw value followed by its wire names. The factor is 2, 4 or 8 for
    // the fixed scales and 0 for modes that carry no scale of their own.
    struct Case {
        SizeMode mode;
        const char* raw;
        const char* document;
        double factor;
        const char* agent;
        const char* intent;
    } cases[] = {
        {SizeMode::x2, "x2", "scale_factor", 2, "x2", "x2"},
        {SizeMode::x4, "x4", "scale_factor", 4, "x4", "x4"},
        {SizeMode::x8, "x8", "scale_factor", 8, "x8", "x8"},
        {SizeMode::longEdge, "longEdge", "long_edge", 0, "long_edge", "longEdge"},
        {SizeMode::width, "width", "width", 0, "width", ""},
        {SizeMode::height, "height", "height", 0, "height", ""},
        {SizeMode::boundingBox, "boundingBox", "bounding_box", 0, "box", ""},
        {SizeMode::percent, "percent", "percent", 0, "percent", ""},
    };
    // A mode added without a row here fails at once. Rows are looked up by their mode, so unlike
    // the format names below their order does not matter.
    ASSERT_EQ(SizeMode::allCases().size(), std::size(cases));
    for (const auto& c : cases) {
        const auto& names = c.mode.wireNames();
        EXPECT_EQ(c.mode.rawValue(), c.raw);
        EXPECT_EQ(names.document, c.document) << c.raw;
        EXPECT_EQ(names.factor, c.factor) << c.raw;
        EXPECT_EQ(names.agent, c.agent) << c.raw;
        EXPECT_EQ(names.intent, c.intent) << c.raw;
        EXPECT_EQ(SizeMode::fromRawValue(c.raw), c.mode);
    }
}

TEST(ExportWireNames, MethodsFormatsAndDisclosuresKeepTheirNames) {
    EXPECT_EQ(ResampleMethod(ResampleMethod::exact).wireNames().agent, "exact");
    EXPECT_EQ(ResampleMethod(ResampleMethod::clarity).wireNames().agent, "clarity");
    EXPECT_EQ(ResampleMethod(ResampleMethod::estimate).rawValue(), "estimate");
    // The agent name differs from the raw value here: estimate is stored, but agents see enhance.
    // Using one in place of the other would break the lookup.
    EXPECT_EQ(ResampleMethod(ResampleMethod::estimate).wireNames().agent, "enhance");
    const char* formats[] = {"png", "jpeg", "tiff", "webp", "avif", "heic"};
    ASSERT_EQ(ExportFormat::allCases().size(), std::size(formats));
    // Formats are compared by position, so reordering allCases fails as well as renaming.
    for (std::size_t i = 0; i < std::size(formats); ++i) EXPECT_EQ(ExportFormat::allCases()[i].rawValue(), formats[i]);
    EXPECT_EQ(ExportWireNames::format::sameAsSource, "same");
    EXPECT_EQ(ExportWireNames::disclosure::estimateExport, "CLAIM-ESTIMATE-EXPORT");
    EXPECT_EQ(ExportWireNames::disclosure::backgroundRemoval, "CLAIM-BGREMOVE");
    EXPECT_EQ(ExportWireNames::disclosure::webP16BitReduced, "WEBP-16BIT-REDUCED");
}

// A recipe's or receipt's mode: a scale factor may be any factor, so it names no mode by itself.
TEST(ExportWireNames, DocumentNamesReadBackExactly) {
    // Document names use underscores, where the raw values are written longEdge and boundingBox.
    EXPECT_EQ(SizeMode::fromDocumentName("long_edge"), SizeMode::longEdge);
    EXPECT_EQ(SizeMode::fromDocumentName("bounding_box"), SizeMode::boundingBox);
    EXPECT_EQ(SizeMode::fromDocumentName("percent"), SizeMode::percent);
    // x2, x4 and x8 all write scale_factor, so that name alone cannot pick one of them. Raw
    // values, agent names and other letter cases are refused too.
    for (const char* other : {"scale_factor", "longEdge", "boundingBox", "box", "LONG_EDGE", "x4", ""})
        EXPECT_FALSE(SizeMode::fromDocumentName(other)) << other;
}

} // namespace
} // namespace pelorin::engine
