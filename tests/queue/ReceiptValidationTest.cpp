/*
 * Checks Receipt::validate by altering a known-good JSON receipt and comparing the field named in
 * the resulting InvalidDocument with the expected one. Builder functions turn test::validReceipt()
 * into estimate, JPEG and text-check variants. Tables of Case entries mutate a new copy per entry,
 * and failure() reduces the outcome to a string, empty for success. The last two tests work
 * without tables: one pins that the model descriptor rule fires before the schema rule and throws
 * ReceiptError, the other feeds in documents of the wrong shape. Expected strings name the rule
 * that fires first, so they also depend on the validator's order of checks.
 */
#include "queue/ReceiptValidation.h"
#include "ReceiptFixtures.h"
#include "queue/ReceiptError.h"

#include <gtest/gtest.h>

#include <functional>

using nlohmann::json;
using namespace pelorin::queue;

namespace {

// One table row. The mutation edits a valid receipt in place, so whatever it leaves alone stays
// valid and the expected field can be put down to the edit.
struct Case {
    const char* name;
    // std::function rather than a plain function pointer, because the mask rows capture withMask
    // by reference and a capturing lambda does not convert to a pointer.
    std::function<void(json&)> mutate;
    const char* field; // nullptr: must pass
};

// Changes method, model, disclosure, claim and strength together, since the rules tie them to one
// another: a strength on the base receipt, for example, is refused as "estimate_strength on a
// non-estimate method". The braces around the single disclosure string build a one-element JSON
// array, not a string.
json estimateReceipt() {
    json r = test::validReceipt();
    r["method"] = "estimate";
    r["model"] = {{"name", "Real-ESRGAN General x4v3"}, {"version", "realesr-general-x4v3/8dc7edb9"}};
    r["disclosure"] = {"CLAIM-ESTIMATE-EXPORT"};
    r["claim"] = "may_alter_detail";
    r["estimate_strength"] = 0.5;
    return r;
}

// Starts from a consistent encoder block: quality 80 lies above floor 40, so floor_hit is false,
// and a null max_bytes stands for no size limit. JpegEncoderRules breaks these relations one at a
// time.
json jpegReceipt() {
    json r = test::validReceipt();
    r["output"]["format"] = "jpeg";
    r["encoder"] = {{"quality", 80},      {"floor", 40},           {"subsampling", "4:2:0"},
                    {"floor_hit", false}, {"encoded_bytes", 1234}, {"max_bytes", nullptr}};
    return r;
}

// Builds the completed form of a text check, with ran true plus regions, comparisons and flagged.
// json::array is spelled out so that a list holding a single object stays an array.
json textCheckReceipt() {
    json r = test::validReceipt();
    r["text_check"] = {{"ran", true},
                       {"flagged", true},
                       {"regions", json::array({{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}})},
                       {"comparisons",
                        json::array({{{"text", "EXIT"},
                                      {"source_text", "EXIT"},
                                      {"export_text", "EXT"},
                                      {"source_box", {{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.1}}},
                                      {"export_box", {{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.1}}}}})}};
    return r;
}

// Returns a reference into the document, so edits through it reach the receipt. Call withMask
// first: on an empty array the non-const operator[] would append a null entry instead of failing.
json& mask(json& r) { return r["masks"][0]; }

// Returns the field of the InvalidDocument, or an empty string when validate returns normally. An
// exception of an unrelated type is not caught here; it leaves the helper and makes GoogleTest
// fail the calling test, which also ends that test's loop over its cases.
std::string failure(const json& doc) {
    try {
        Receipt::validate(doc);
        return {};
    } catch (const Receipt::InvalidDocument& e) {
        // Pins the full message for each refused row, so the tables need to list the field alone.
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(std::string(e.what()), "Invalid receipt: " + e.field() + ". Nothing was published.");
        return e.field();
    }
}

} // namespace

// The tables mean something only while their starting points pass. If a base receipt were refused,
// rows would report that field instead of the one under test, so look here first when many rows
// fail together.
TEST(ReceiptValidation, BaseFixturesPass) {
    EXPECT_NO_THROW(Receipt::validate(test::validReceipt()));
    EXPECT_NO_THROW(Receipt::validate(estimateReceipt()));
    EXPECT_NO_THROW(Receipt::validate(jpegReceipt()));
    EXPECT_NO_THROW(Receipt::validate(textCheckReceipt()));
}

// Pairs refused values with close accepted ones to fix where a rule's limit lies. For the timings,
// a total of 10.99 is refused as "timings sum" while 10.9999999 passes, so the tolerance must
// cover the second shortfall and not the first. When adding a rule, add a row on both sides of its
// limit.
TEST(ReceiptValidation, EachRuleNamesItsField) {
    // Sets the mask, its disclosure and its claim as a unit, because the claim law is checked
    // against the rest of the receipt. The "mask valid" row shows that this state passes, so the
    // other mask rows fail through their own edit.
    auto withMask = [](json& r) {
        r["masks"] = json::array({test::backgroundRemovalMask()});
        r["disclosure"] = {"CLAIM-BGREMOVE"};
        r["claim"] = "may_alter_detail";
    };
    // Some rows pin leniency rather than refusal. Upper-case hashes pass, but 63 digits do not.
    // Version 1.0 equals 1 and passes, while 1.5 and the boolean true are refused. A created time
    // may carry an offset such as +01:00, but not fractional seconds or a day missing from the
    // calendar. The NUL file name passes an explicit length of 7, since building the string from
    // the bare literal would stop after "a" and lose the case.
    const Case cases[] = {
        {"claim scope", [](json& r) { r["claim_scope"] = "everything"; }, "claim_scope"},
        {"output hash short", [](json& r) { r["output_sha256"] = std::string(63, 'a'); }, "output_sha256"},
        {"output hash upper", [](json& r) { r["output_sha256"] = std::string(64, 'A'); }, nullptr},
        {"timing scope empty", [](json& r) { r["timing_scope"] = ""; }, "timing_scope"},
        {"vision provenance not object", [](json& r) { r["vision_provenance"] = json::array(); }, "vision_provenance"},
        {"provenance record a string", [](json& r) { r["vision_provenance"]["text"] = "x"; }, "Vision provenance"},
        {"provenance revision 0",
         [](json& r) {
             // Inserts a complete record first, so the zero revision set next is its one defect. A
             // record that is not an object at all gives the shorter field "Vision provenance".
             r["vision_provenance"]["text"] = test::provenanceRecord("tesseract");
             r["vision_provenance"]["text"]["request_revision"] = 0;
         },
         "Vision provenance version/revision"},
        {"provenance valid", [](json& r) { r["vision_provenance"]["text"] = test::provenanceRecord("t"); }, nullptr},
        {"schema", [](json& r) { r["schema"] = "com.other"; }, "schema/version"},
        {"version 2", [](json& r) { r["version"] = 2; }, "schema/version"},
        {"version 1.5", [](json& r) { r["version"] = 1.5; }, "schema/version"},
        {"version 1.0", [](json& r) { r["version"] = 1.0; }, nullptr},
        {"version true", [](json& r) { r["version"] = true; }, "schema/version"},
        {"build kind", [](json& r) { r["build_kind"] = "debug"; }, "build_kind"},
        {"build kind test", [](json& r) { r["build_kind"] = "test"; }, nullptr},
        {"version equals build", [](json& r) { r["app_build"] = "1.0.0"; }, "app version/build"},
        {"app version empty", [](json& r) { r["app_version"] = ""; }, "app version/build"},
        {"created fraction", [](json& r) { r["created"] = "2025-01-31T09:05:00.250Z"; }, "created"},
        {"created date only", [](json& r) { r["created"] = "2025-01-31"; }, "created"},
        {"created offset", [](json& r) { r["created"] = "2025-01-31T09:05:00+01:00"; }, nullptr},
        {"created 30 February", [](json& r) { r["created"] = "2025-02-30T09:05:00Z"; }, "created"},
        {"source missing", [](json& r) { r.erase("source"); }, "source/output"},
        {"output an array", [](json& r) { r["output"] = json::array(); }, "source/output"},
        {"source filename slash", [](json& r) { r["source"]["filename"] = "a/b.png"; }, "image identity/dimensions"},
        // A backslash is an ordinary character of a Linux file name; "/" and NUL are not.
        {"source filename backslash", [](json& r) { r["source"]["filename"] = "a\\b.png"; }, nullptr},
        {"output filename backslash", [](json& r) { r["output"]["filename"] = "a\\b_64x48.png"; }, nullptr},
        {"output filename NUL", [](json& r) { r["output"]["filename"] = std::string("a\0b.png", 7); },
         "image identity/dimensions"},
        {"output filename dot-dot", [](json& r) { r["output"]["filename"] = ".."; }, "image identity/dimensions"},
        {"output width 0", [](json& r) { r["output"]["width"] = 0; }, "image identity/dimensions"},
        {"bit depth 12", [](json& r) { r["source"]["bit_depth"] = 12; }, "source hash/depth"},
        {"source hash 63", [](json& r) { r["source"]["hash"] = std::string(63, 'a'); }, "source hash/depth"},
        {"source hash upper", [](json& r) { r["source"]["hash"] = std::string(64, 'F'); }, nullptr},
        {"source path empty", [](json& r) { r["source"]["path"] = ""; }, "source hash/depth"},
        {"output format gif", [](json& r) { r["output"]["format"] = "gif"; }, "output format"},
        {"method", [](json& r) { r["method"] = "Exact"; }, "method"},
        {"model a string on exact", [](json& r) { r["model"] = "x"; }, "model"},
        {"strength on exact", [](json& r) { r["estimate_strength"] = 0.5; },
         "estimate_strength on a non-estimate method"},
        {"dimensions not object", [](json& r) { r["dimensions_mode"] = 4; }, "dimensions_mode"},
        {"bounding box without height",
         [](json& r) {
             // A bounding box needs both sides. Width 800 alone is refused under its own field,
             // and adding height 600 in the next row makes it pass.
             r["dimensions_mode"] = {{"mode", "bounding_box"}, {"width", 800}};
         },
         "bounding box"},
        {"bounding box",
         [](json& r) {
             r["dimensions_mode"] = {{"mode", "bounding_box"}, {"width", 800}, {"height", 600}};
         },
         nullptr},
        {"scale factor 0",
         [](json& r) {
             r["dimensions_mode"] = {{"mode", "scale_factor"}, {"value", 0}};
         },
         "dimensions mode/value"},
        {"mode missing",
         [](json& r) {
             // A missing mode shares its field with a bad value: both this row and the scale
             // factor of 0 expect "dimensions mode/value".
             r["dimensions_mode"] = {{"value", 2}};
         },
         "dimensions mode/value"},
        {"crop negative x",
         [](json& r) {
             // The origin may be negative, so a crop can begin outside the image at x = -4. The
             // size is stricter, as the row with w = 0 shows.
             r["crop"] = {{"x", -4}, {"y", 0}, {"w", 10}, {"h", 10}};
         },
         nullptr},
        {"crop extra key",
         [](json& r) {
             // The crop object is closed: x, y, w and h are valid here, and the additional z is
             // enough to refuse it.
             r["crop"] = {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"z", 1}};
         },
         "crop"},
        {"crop w 0",
         [](json& r) {
             r["crop"] = {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 10}};
         },
         "crop"},
        {"canvas bad mode",
         [](json& r) {
             r["canvas"] = {{"mode", "pad"}, {"width", 10}, {"height", 10}};
         },
         "canvas"},
        {"exact canvas with crop",
         [](json& r) {
             // The rectangle itself is well formed; it is refused because exact mode may not carry
             // one. Crop mode has the opposite rule and fails without a rectangle, again as
             // "canvas crop".
             r["canvas"] = {{"mode", "exact"},
                            {"width", 10},
                            {"height", 10},
                            {"crop_rect", {{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}}};
         },
         "canvas crop"},
        {"crop canvas without rect",
         [](json& r) {
             r["canvas"] = {{"mode", "crop"}, {"width", 10}, {"height", 10}};
         },
         "canvas crop"},
        {"subject-aware canvas, null crop",
         [](json& r) {
             // For subject_aware an explicit null counts as having no rectangle, so the key may be
             // present.
             r["canvas"] = {{"mode", "subject_aware"}, {"width", 10}, {"height", 10}, {"crop_rect", nullptr}};
         },
         nullptr},
        {"transparent fill with value",
         [](json& r) {
             // A transparent fill may not carry a value, even a well-formed colour such as
             // #FFFFFF. A colour fill needs one, and the empty string does not count.
             r["canvas"] = {{"mode", "exact"},
                            {"width", 10},
                            {"height", 10},
                            {"fill", {{"kind", "transparent"}, {"value", "#FFFFFF"}}}};
         },
         "fill"},
        {"colour fill empty value",
         [](json& r) {
             r["canvas"] = {{"mode", "exact"},
                            {"width", 10},
                            {"height", 10},
                            {"fill", {{"kind", "colour"}, {"value", ""}}}};
         },
         "fill"},
        {"colour fill",
         [](json& r) {
             // Mixed-case hex digits are accepted, so the check must not compare against one case.
             r["canvas"] = {{"mode", "exact"},
                            {"width", 10},
                            {"height", 10},
                            {"fill", {{"kind", "colour"}, {"value", "#a0B0c0"}}}};
         },
         nullptr},
        {"masks null", [](json& r) { r["masks"] = nullptr; }, "masks"},
        {"mask kind empty",
         [](json& r) {
             r["masks"] = json::array({{{"kind", ""}}});
         },
         "mask kind"},
        {"other mask kind",
         [](json& r) {
             // A kind the validator has no special rules for passes with nothing but its name,
             // whereas the background removal mask below is checked key by key.
             r["masks"] = json::array({{{"kind", "depth"}}});
         },
         nullptr},
        {"mask provenance bad",
         [&](json& r) {
             withMask(r);
             // An empty object has the right type but no contents, so it gets past the object
             // check and fails on version and revision.
             mask(r)["vision_provenance"] = json::object();
         },
         "Vision provenance version/revision"},
        {"mask hash",
         [&](json& r) {
             withMask(r);
             mask(r)["resolved_mask_sha256"] = "abc";
         },
         "resolved_mask_sha256"},
        {"mask edits missing",
         [&](json& r) {
             withMask(r);
             // Removes the key altogether, which is a different case from an empty list of edits.
             mask(r).erase("region_edits");
         },
         "mask model/edits"},
        {"mask feather -1",
         [&](json& r) {
             withMask(r);
             mask(r)["feather_px"] = -1;
         },
         "mask settings"},
        {"mask source",
         [&](json& r) {
             withMask(r);
             mask(r)["source"] = "other";
         },
         "mask settings"},
        {"mask edit op",
         [&](json& r) {
             withMask(r);
             // Edits the fixture's first region edit in place, leaving its other keys valid so
             // that the operation name is what gets refused.
             mask(r)["region_edits"][0]["op"] = "invert";
         },
         "mask edit"},
        {"mask edit fraction",
         [&](json& r) {
             withMask(r);
             mask(r)["region_edits"][0]["w"] = 1.5;
         },
         "mask edit"},
        {"mask valid", [&](json& r) { withMask(r); }, nullptr},
        {"colour missing", [](json& r) { r.erase("colour"); }, "colour/metadata"},
        {"flatten lower hex", [](json& r) { r["colour"]["flatten_colour"] = "#a1b2c3"; }, nullptr},
        {"flatten three digits", [](json& r) { r["colour"]["flatten_colour"] = "#abc"; }, "colour"},
        {"profile policy", [](json& r) { r["colour"]["profile_policy"] = "p3"; }, "colour"},
        {"metadata gps", [](json& r) { r["metadata_policy"]["gps"] = "remove"; }, "metadata"},
        {"png with encoder",
         [](json& r) {
             // The output format is left as it was, and for that format an encoder block is
             // refused. The same block passes in the next row once the format is heic, so the
             // refusal concerns its presence, not its contents.
             r["encoder"] = {{"mode", "lossy"}, {"value", 90}};
         },
         "encoder"},
        {"heic lossy",
         [](json& r) {
             r["output"]["format"] = "heic";
             r["encoder"] = {{"mode", "lossy"}, {"value", 90}};
         },
         nullptr},
        {"heic with effort",
         [](json& r) {
             r["output"]["format"] = "heic";
             // Effort belongs to webp. Adding it to the heic block that passed above yields "webp
             // encoder", although the output is not webp.
             r["encoder"] = {{"mode", "lossy"}, {"value", 90}, {"effort", 4}};
         },
         "webp encoder"},
        {"webp lossless effort 7",
         [](json& r) {
             r["output"]["format"] = "webp";
             // Mode and effort are both allowed for webp, so the value 7 is what fails. An encoder
             // that is absent where one is required reports plain "encoder" instead, as the avif
             // row shows.
             r["encoder"] = {{"mode", "lossless"}, {"effort", 7}};
         },
         "webp encoder"},
        {"avif without encoder", [](json& r) { r["output"]["format"] = "avif"; }, "encoder"},
        {"timings without total", [](json& r) { r["timings"].erase("total_ms"); }, "timings"},
        {"timings sum over", [](json& r) { r["timings"]["total_ms"] = 10.99; }, "timings sum"},
        {"timings within tolerance", [](json& r) { r["timings"]["total_ms"] = 10.9999999; }, nullptr},
        {"negative stage", [](json& r) { r["timings"]["decode_ms"] = -1; }, "timings sum"},
        {"boolean stage", [](json& r) { r["timings"]["decode_ms"] = true; }, "timings sum"},
        {"text check without ran",
         [](json& r) {
             r["text_check"] = {{"reason", "x"}};
         },
         "text_check"},
        {"text failure third key",
         [](json& r) {
             // A failed check has exactly two keys, ran and reason. Even an empty regions list
             // makes a third and is refused; the next row drops it and passes.
             r["text_check"] = {{"ran", false},
                                {"reason", "Export text recognition failed."},
                                {"regions", json::array()}};
         },
         "text failure"},
        {"text failure",
         [](json& r) {
             r["text_check"] = {{"ran", false}, {"reason", "Export text recognition failed."}};
         },
         nullptr},
        {"text ran, no regions",
         [](json& r) {
             // Once ran is true, regions become mandatory, even when nothing was flagged.
             r["text_check"] = {{"ran", true}, {"flagged", false}};
         },
         "text regions"},
        {"comparisons not array",
         [](json& r) {
             // Replaces the whole document, because the base receipt has no finished text check to
             // edit. The assignment must come before the edit, or it would overwrite it.
             r = textCheckReceipt();
             r["text_check"]["comparisons"] = json::object();
         },
         "text comparisons"},
        {"comparison text missing",
         [](json& r) {
             r = textCheckReceipt();
             r["text_check"]["comparisons"][0].erase("text");
         },
         "literal text"},
        {"comparison without export text",
         [](json& r) {
             r = textCheckReceipt();
             r["text_check"]["comparisons"][0].erase("export_text");
         },
         "literal transcript"},
        {"source text null with box",
         [](json& r) {
             r = textCheckReceipt();
             // Leaves source_box in place. A transcript and its box must be both present or both
             // null, so a box without text is refused, and the next row nulls the pair and passes.
             r["text_check"]["comparisons"][0]["source_text"] = nullptr;
         },
         "transcript correspondence"},
        {"source text null, box null",
         [](json& r) {
             r = textCheckReceipt();
             r["text_check"]["comparisons"][0]["source_text"] = nullptr;
             r["text_check"]["comparisons"][0]["source_box"] = nullptr;
         },
         nullptr},
        {"flagged missing",
         [](json& r) {
             r = textCheckReceipt();
             r["text_check"].erase("flagged");
         },
         "text result"},
        {"quality flags not array", [](json& r) { r["quality_flags"] = json::object(); }, "quality_flags"},
        {"quality flag kind",
         [](json& r) {
             r["quality_flags"] = {{{"kind", "noise"}, {"detail", ""}}};
         },
         "quality flags"},
        {"quality flag empty detail",
         [](json& r) {
             // The detail may be empty as long as the kind is a known one, so the row above with
             // "noise" fails because of its kind.
             r["quality_flags"] = {{{"kind", "blur"}, {"detail", ""}}};
         },
         nullptr},
        {"disclosure missing", [](json& r) { r.erase("disclosure"); }, "disclosure"},
        {"disclosure number", [](json& r) { r["disclosure"] = {1}; }, "disclosure"},
        {"claim wrong", [](json& r) { r["claim"] = "may_alter_detail"; }, "claim law"},
        {"extra disclosure", [](json& r) { r["disclosure"] = {"SOMETHING-ELSE"}; }, nullptr},
        {"16-bit webp without disclosure",
         [](json& r) {
             // Going from a 16-bit source to webp brings in a disclosure requirement. The encoder
             // is filled in with valid values so that validation gets past the encoder rules and
             // reaches the claim law.
             r["source"]["bit_depth"] = 16;
             r["output"]["format"] = "webp";
             r["encoder"] = {{"mode", "lossy"}, {"value", 85}};
         },
         "claim law"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so an edit cannot leak into the next one.
        json doc = test::validReceipt();
        c.mutate(doc);
        // The null check matters: comparing a std::string with a null char pointer is undefined
        // behaviour. The streamed name identifies the row, since all rows share this line.
        EXPECT_EQ(failure(doc), c.field ? c.field : "") << c.name;
    }
}

// Strength 0.05 is refused while 0.1 and 1.0 pass, so the lower limit lies above 0.05 and no
// higher than 0.1. The estimate disclosure is required, but further identifiers may stand beside
// it.
TEST(ReceiptValidation, EstimateRules) {
    const Case cases[] = {
        {"strength 0.05", [](json& r) { r["estimate_strength"] = 0.05; }, "estimate_strength"},
        {"strength 0.1", [](json& r) { r["estimate_strength"] = 0.1; }, nullptr},
        {"strength 1.0", [](json& r) { r["estimate_strength"] = 1.0; }, nullptr},
        {"strength a string", [](json& r) { r["estimate_strength"] = "0.5"; }, "estimate_strength"},
        {"disclosure lacks estimate", [](json& r) { r["disclosure"] = json::array(); }, "claim law"},
        {"claim never invents", [](json& r) { r["claim"] = "never_invents_detail"; }, "claim law"},
        {"extra identifier", [](json& r) { r["disclosure"].push_back("X"); }, nullptr},
    };
    for (const auto& c : cases) {
        json doc = estimateReceipt();
        c.mutate(doc);
        EXPECT_EQ(failure(doc), c.field ? c.field : "") << c.name;
    }
}

TEST(ReceiptValidation, JpegEncoderRules) {
    const Case cases[] = {
        {"floor above quality", [](json& r) { r["encoder"]["floor"] = 90; }, "jpeg encoder"},
        {"quality 0", [](json& r) { r["encoder"]["quality"] = 0; }, "jpeg encoder"},
        {"subsampling", [](json& r) { r["encoder"]["subsampling"] = "4:2:2"; }, "jpeg encoder"},
        {"bytes 0", [](json& r) { r["encoder"]["encoded_bytes"] = 0; }, "jpeg encoder"},
        {"max bytes 0", [](json& r) { r["encoder"]["max_bytes"] = 0; }, "max_bytes"},
        {"max bytes set", [](json& r) { r["encoder"]["max_bytes"] = 500000; }, nullptr},
        {"floor hit, quality above floor",
         [](json& r) {
             // Quality 70 over floor 60 satisfies the general ordering rule, so the refusal comes
             // from floor_hit alone: it may be true only when quality has come down to the floor,
             // as with 60 and 60 in the next row.
             r["encoder"]["floor_hit"] = true;
             r["encoder"]["quality"] = 70;
             r["encoder"]["floor"] = 60;
         },
         "floor_hit"},
        {"floor hit at floor",
         [](json& r) {
             r["encoder"]["floor_hit"] = true;
             r["encoder"]["quality"] = 60;
             r["encoder"]["floor"] = 60;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        json doc = jpegReceipt();
        c.mutate(doc);
        EXPECT_EQ(failure(doc), c.field ? c.field : "") << c.name;
    }
}

// Catches the exception by hand instead of using EXPECT_THROW, because kind and message are
// inspected too. An InvalidDocument for the broken schema would mean that the order of the rules
// had changed.
TEST(ReceiptValidation, ModelDescriptorComesFirst) {
    json doc = test::validReceipt();
    doc["model"] = {{"name", "a"}, {"version", "b"}};
    doc["schema"] = "broken"; // a later rule; the model rule must win
    try {
        Receipt::validate(doc);
        FAIL();
    } catch (const ReceiptError& e) {
        EXPECT_EQ(e.kind(), ReceiptError::Case::modelOnNonEstimateMethod);
        EXPECT_STREQ(e.what(), "Internal error: a “exact” export recorded a model descriptor, which only an estimate "
                               "export may carry. Nothing was written.");
    }

    // The descriptor check can be called on a partial document with just method and model. A null
    // model counts as none, so the exact method accepts it, while an estimate needs a non-empty
    // version.
    EXPECT_NO_THROW(Receipt::validateModelDescriptor(json{{"method", "exact"}, {"model", nullptr}}));
    EXPECT_THROW(Receipt::validateModelDescriptor(
                     json{{"method", "estimate"}, {"model", {{"name", "a"}, {"version", ""}}}}),
                 ReceiptError);
    try {
        // With no method to quote, detail is empty and the message shows empty quotation marks.
        // The check must still throw its own error rather than trip over the absent key.
        Receipt::validateModelDescriptor(json{{"model", {{"name", "a"}, {"version", "b"}}}});
        FAIL();
    } catch (const ReceiptError& e) {
        EXPECT_EQ(e.detail(), "");
        EXPECT_NE(std::string(e.what()).find("a “” export"), std::string::npos);
    }
}

TEST(ReceiptValidation, MalformedInputNeverEscapesAsAnotherError) {
    // Covers non-object documents, an empty object and a method of the wrong type. Either receipt
    // exception is acceptable; a type error thrown by the JSON library would escape both handlers
    // and fail the test.
    for (json doc : {json(nullptr), json::array(), json("text"), json::object(), json{{"method", 3}}}) {
        try {
            Receipt::validate(doc);
            // Non-fatal, so the remaining documents are still tried after one is wrongly accepted.
            ADD_FAILURE() << doc.dump();
        } catch (const Receipt::InvalidDocument&) {
        } catch (const ReceiptError&) {}
    }
}
