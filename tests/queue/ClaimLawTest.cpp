/*
 * Pins how ClaimLaw::resolve turns a method, a background-removal flag, a source bit depth and an
 * export format into an ordered list of disclosure codes and one claim. The first test compares
 * hand-written rows; the second sweeps the formats in allCases at 8 and 16 bits with the other
 * inputs fixed.
 */
#include "queue/ClaimLaw.h"

#include <gtest/gtest.h>

using namespace pelorin::queue;
using pelorin::engine::ExportFormat;

TEST(ClaimLaw, Table) {
    using V = std::vector<std::string>;
    struct Row {
        const char* method;
        bool bg;
        int depth;
        ExportFormat format;
        V disclosure;
        const char* claim;
    };
    // Codes compare as ordered vectors: estimate first, then background removal, then the WebP
    // reduction. The last row shows that the method is matched with its exact case: "Estimate"
    // gets no code and keeps never_invents_detail.
    const Row rows[] = {
        {"exact", false, 8, ExportFormat::png, {}, "never_invents_detail"},
        {"clarity", false, 16, ExportFormat::tiff, {}, "never_invents_detail"},
        {"exact", false, 16, ExportFormat::webp, {"WEBP-16BIT-REDUCED"}, "never_invents_detail"},
        {"exact", false, 8, ExportFormat::webp, {}, "never_invents_detail"},
        {"clarity", true, 8, ExportFormat::png, {"CLAIM-BGREMOVE"}, "may_alter_detail"},
        {"exact", true, 16, ExportFormat::webp, {"CLAIM-BGREMOVE", "WEBP-16BIT-REDUCED"}, "may_alter_detail"},
        {"estimate", false, 8, ExportFormat::jpeg, {"CLAIM-ESTIMATE-EXPORT"}, "may_alter_detail"},
        {"estimate",
         true,
         16,
         ExportFormat::webp,
         {"CLAIM-ESTIMATE-EXPORT", "CLAIM-BGREMOVE", "WEBP-16BIT-REDUCED"},
         "may_alter_detail"},
        {"estimate", false, 16, ExportFormat::heic, {"CLAIM-ESTIMATE-EXPORT"}, "may_alter_detail"},
        {"Estimate", false, 8, ExportFormat::png, {}, "never_invents_detail"},
    };
    for (const auto& r : rows) {
        auto resolved = ClaimLaw::resolve(r.method, r.bg, r.depth, r.format);
        EXPECT_EQ(resolved.disclosure, r.disclosure) << r.method << r.bg << r.depth;
        EXPECT_EQ(resolved.claim, r.claim) << r.method << r.bg << r.depth;
    }
}

TEST(ClaimLaw, OnlyA16BitSourceToWebPDisclosesTheReduction) {
    for (ExportFormat format : ExportFormat::allCases())
        for (int depth : {8, 16}) {
            auto resolved = ClaimLaw::resolve("clarity", false, depth, format);
            // The reduction needs both conditions, and it adds a code without weakening the claim
            // checked below.
            bool expected = depth == 16 && format == ExportFormat::webp;
            EXPECT_EQ(resolved.disclosure.size(), expected ? 1u : 0u) << format << depth;
            EXPECT_EQ(resolved.claim, "never_invents_detail");
        }
}
