/*
 * Feeds edited recipe documents to Recipe::decode and checks the exact sentence, error type or
 * value that comes back, then checks what Recipe::save writes and Recipe::load reads. Most cases
 * start from a fresh fixture document and apply one edit, so the reply can be tied to that edit.
 * Refusals come in two kinds: RecipeError for documents that break a rule, and DecodingError for
 * text whose JSON shape cannot be read. The expected strings are compared whole, so a change of
 * wording in the recipe code must be made here too.
 */
#include "recipes/Recipe.h"

#include "RecipeFixtures.h"
#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace pelorin::recipes {
namespace {

using nlohmann::json;

// Adds the prefix shared by rule violations. Unknown keys and unavailable methods have sentences
// without it, so those tests spell out their text instead.
std::string invalid(const std::string& reason) { return "This recipe is invalid: " + reason; }

// The description of the error that refuses `doc` (empty when it is accepted).
std::string refusal(const json& doc, const std::set<std::string>& methods = Recipe::allMethods()) {
    // The document goes through dump() so that decode parses real text, as it would from a file.
    // Catching std::exception lets one helper report different error types, but it hides which
    // type was thrown; tests that care about the type call decode themselves.
    try {
        Recipe::decode(doc.dump(), methods);
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// One table row: an edit applied to a valid document and the sentence it must produce.
struct Rule {
    const char* name;
    std::function<void(json&)> change;
    std::string expected; // "" = accepted
};

// Runs a table of single edits against the valid fixture. Rows on both sides of a limit, such as
// strength 0.1 and 0.09, pin where the limit lies and that the limit itself is accepted.
TEST(RecipeValidationTest, EachRuleBrokenAloneGivesItsSentence) {
    // The explicit json& return type matters: without it the lambda would return a copy, and the
    // edits would never reach the document. Rows capture this lambda by reference, so it has to
    // outlive the table.
    auto out = [](json& d) -> json& { return d["outputs"][0]; };
    // Refused values are quoted up to 40 bytes, without splitting a letter. 60 x's are cut to 40
    // plus an ellipsis. With 39 x's and two two-byte letters, byte 40 is the first half of a
    // letter, so the cut moves back to 39.
    const std::vector<Rule> rules = {
        {"base document", [](json&) {}, ""},
        {"version 2", [](json& d) { d["version"] = 2; }, invalid("unsupported recipe version")},
        {"other schema", [](json& d) { d["schema"] = "com.example.recipe"; }, invalid("unsupported recipe version")},
        {"empty id", [](json& d) { d["id"] = ""; }, invalid("required recipe fields are missing")},
        {"empty created", [](json& d) { d["created"] = ""; }, invalid("required recipe fields are missing")},
        {"spaces are a name", [](json& d) { d["name"] = "  "; }, ""},
        {"no outputs", [](json& d) { d["outputs"] = json::array(); }, invalid("required recipe fields are missing")},
        {"id with a slash", [](json& d) { d["id"] = "../evil"; }, invalid("recipe id cannot be used as a file name")},
        {"id dot-dot", [](json& d) { d["id"] = ".."; }, invalid("recipe id cannot be used as a file name")},
        {"id too long", [](json& d) { d["id"] = std::string(300, 'a'); },
         invalid("recipe id cannot be used as a file name")},
        {"capitalised method", [&](json& d) { out(d)["method"] = "Exact"; }, invalid("unknown method Exact")},
        {"unknown format", [&](json& d) { out(d)["format"] = "avif"; }, invalid("unknown output format")},
        {"model on exact",
         [&](json& d) {
             // The fixture output uses estimate, with a model and a strength. Switching to exact
             // and erasing the strength leaves the model as the only leftover, so the reply has to
             // be about model metadata.
             out(d)["method"] = "exact";
             out(d).erase("estimate_strength");
         },
         invalid("non-AI method has model metadata")},
        {"strength on clarity",
         [&](json& d) {
             // The mirror of the previous row: the model is cleared and the strength stays, so the
             // strength rule is the one that answers.
             out(d)["method"] = "clarity";
             out(d)["model"] = nullptr;
         },
         invalid("non-AI method has estimate_strength")},
        {"estimate without model", [&](json& d) { out(d)["model"] = nullptr; },
         invalid("Estimate requires a model name and version")},
        {"estimate with empty version", [&](json& d) { out(d)["model"]["version"] = ""; },
         invalid("Estimate requires a model name and version")},
        {"strength 0.1", [&](json& d) { out(d)["estimate_strength"] = 0.1; }, ""},
        {"strength 1.0", [&](json& d) { out(d)["estimate_strength"] = 1.0; }, ""},
        {"strength 0.09", [&](json& d) { out(d)["estimate_strength"] = 0.09; },
         invalid("estimate_strength must be a number from 0.10 to 1.00")},
        {"strength 1.01", [&](json& d) { out(d)["estimate_strength"] = 1.01; },
         invalid("estimate_strength must be a number from 0.10 to 1.00")},
        {"percent 0",
         [&](json& d) {
             // Assigning a whole new object drops the fixture's own mode and value, so no key from
             // the old mode is left to cause a different refusal.
             out(d)["dimensions"] = {{"mode", "percent"}, {"value", 0}};
         },
         invalid("invalid dimensions")},
        {"unknown dimension mode", [&](json& d) { out(d)["dimensions"]["mode"] = "diagonal"; },
         invalid("invalid dimensions")},
        {"value 1e300", [&](json& d) { out(d)["dimensions"]["value"] = 1e300; },
         invalid("dimension value is out of the representable range")},
        // What the engine would refuse when the recipe runs is refused here, so a listed recipe runs.
        {"long edge 1e9", [&](json& d) { out(d)["dimensions"]["value"] = 1e9; }, ""},
        {"long edge 1e15", [&](json& d) { out(d)["dimensions"]["value"] = 1e15; },
         invalid("long_edge needs a pixel value of at most 1000000000")},
        {"long edge 2^53", [&](json& d) { out(d)["dimensions"]["value"] = 9007199254740992.0; },
         invalid("long_edge needs a pixel value of at most 1000000000")},
        {"width 2000.5",
         [&](json& d) {
             // 2000.5 is well within the pixel limit, so only its fraction can be at fault. A
             // fractional width has to be refused, not rounded to 2001.
             out(d)["dimensions"] = {{"mode", "width"}, {"value", 2000.5}};
         },
         invalid("width needs a whole number of pixels")},
        {"percent 1e11",
         [&](json& d) {
             // 1e11 is exactly the 100000000000 named in the next row's message, which shows that
             // the percent limit is inclusive.
             out(d)["dimensions"] = {{"mode", "percent"}, {"value", 1e11}};
         },
         ""},
        {"percent 2^53",
         [&](json& d) {
             // 2^53 is still a value that checkedInt accepts, so the reply must be the percent
             // limit and not the representable-range sentence that 1e300 gets.
             out(d)["dimensions"] = {{"mode", "percent"}, {"value", 9007199254740992.0}};
         },
         invalid("percent needs a value of at most 100000000000")},
        {"bounding box 9.2e18",
         [&](json& d) {
             // 9200000000000000000 still fits a signed 64-bit integer, whose maximum is about
             // 9.22e18, so it is parsed as an integer and must be caught by the pixel limit. The
             // height of 900 is ordinary, leaving the width as the fault.
             out(d)["dimensions"] = {{"mode", "bounding_box"}, {"width", 9200000000000000000}, {"height", 900}};
         },
         invalid("bounding_box needs a pixel value of at most 1000000000")},
        {"name with a line break", [](json& d) { d["name"] = "Web\nsmall"; }, invalid("recipe name must be one line")},
        {"name with a carriage return", [](json& d) { d["name"] = "Web\r"; }, invalid("recipe name must be one line")},
        {"bounding box without height",
         [&](json& d) {
             out(d)["dimensions"] = {{"mode", "bounding_box"}, {"width", 1600}};
         },
         invalid("invalid bounding box")},
        {"crop without rect",
         [&](json& d) {
             out(d)["canvas"] = {{"mode", "crop"}, {"width", 10}, {"height", 10}};
         },
         invalid("crop canvas requires crop_rect")},
        {"exact with rect",
         [&](json& d) {
             // The rectangle covers the 10 by 10 canvas exactly, so its geometry is fine and only
             // its presence outside crop mode is refused.
             out(d)["canvas"] = {{"mode", "exact"},
                                 {"width", 10},
                                 {"height", 10},
                                 {"crop_rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}};
         },
         invalid("crop_rect is only valid for crop canvas")},
        {"canvas side 0",
         [&](json& d) {
             out(d)["canvas"] = {{"mode", "exact"}, {"width", 0}, {"height", 10}};
         },
         invalid("invalid canvas")},
        {"transparent on jpeg",
         [&](json& d) {
             // The format is still the fixture's jpeg, which has no alpha channel. The same canvas
             // is accepted further down once the format is png.
             out(d)["canvas"] = {{"mode", "exact"}, {"width", 10}, {"height", 10}, {"fill", {{"kind", "transparent"}}}};
         },
         invalid("JPEG canvas cannot be transparent")},
        {"white is no fill colour",
         [&](json& d) {
             // The word white is accepted for flatten_colour but not for a canvas fill, which
             // takes only the hexadecimal form.
             out(d)["canvas"] = {{"mode", "exact"},
                                 {"width", 10},
                                 {"height", 10},
                                 {"fill", {{"kind", "colour"}, {"value", "white"}}}};
         },
         invalid("colour fill requires #RRGGBB")},
        {"lower-case fill colour",
         [&](json& d) {
             out(d)["canvas"] = {{"mode", "exact"},
                                 {"width", 10},
                                 {"height", 10},
                                 {"fill", {{"kind", "colour"}, {"value", "#a0b1c2"}}}};
         },
         ""},
        {"jpeg without quality", [&](json& d) { out(d)["quality"] = nullptr; },
         invalid("quality is required for jpeg")},
        {"jpeg without floor", [&](json& d) { out(d)["quality"].erase("floor"); }, invalid("invalid JPEG quality")},
        {"jpeg floor above value", [&](json& d) { out(d)["quality"]["floor"] = 91; }, invalid("invalid JPEG quality")},
        {"jpeg floor equal to value", [&](json& d) { out(d)["quality"]["floor"] = 90; }, ""},
        {"jpeg subsampling 4:2:2", [&](json& d) { out(d)["quality"]["subsampling"] = "4:2:2"; },
         invalid("subsampling must be 4:4:4, 4:2:0 or absent")},
        {"jpeg max_bytes 0", [&](json& d) { out(d)["quality"]["max_bytes"] = 0; },
         invalid("max_bytes must be greater than 0")},
        {"webp lossy 0",
         [&](json& d) {
             // The quality object is replaced together with the format, because the fixture's
             // holds JPEG settings. Zero is a valid lossy value and must not be taken for a
             // missing one.
             out(d)["format"] = "webp";
             out(d)["quality"] = {{"mode", "lossy"}, {"value", 0}};
         },
         ""},
        {"webp lossless effort 7",
         [&](json& d) {
             out(d)["format"] = "webp";
             out(d)["quality"] = {{"mode", "lossless"}, {"effort", 7}};
         },
         invalid("invalid WebP quality")},
        {"webp without mode",
         [&](json& d) {
             out(d)["format"] = "webp";
             out(d)["quality"] = {{"value", 80}};
         },
         invalid("invalid WebP quality")},
        {"png with quality", [&](json& d) { out(d)["format"] = "png"; }, invalid("quality is not valid for png")},
        {"transparent on png",
         [&](json& d) {
             // Quality has to be cleared as well, since png refuses a quality object, as the row
             // above shows. That leaves the transparent fill as the point being tested.
             out(d)["format"] = "png";
             out(d)["quality"] = nullptr;
             out(d)["canvas"] = {{"mode", "exact"}, {"width", 10}, {"height", 10}, {"fill", {{"kind", "transparent"}}}};
         },
         ""},
        // A value refused names its output and field, and says what the field takes.
        {"flatten black", [&](json& d) { out(d)["colour"]["flatten_colour"] = "black"; },
         invalid("output 1, Flatten transparency onto (flatten_colour): “black” isn’t accepted; a recipe takes "
                 "“white” or a #RRGGBB colour (“#000000” for this one)")},
        {"flatten #FFFFFF", [&](json& d) { out(d)["colour"]["flatten_colour"] = "#FFFFFF"; }, ""},
        {"flatten with line feed", [&](json& d) { out(d)["colour"]["flatten_colour"] = "#FFFFFF\n"; },
         invalid("output 1, Flatten transparency onto (flatten_colour): “#FFFFFF\\n” isn’t accepted; a recipe "
                 "takes “white” or a #RRGGBB colour")},
        {"second output's flatten",
         [&](json& d) {
             // A deep copy, so the first output keeps its valid colour and only the second is at
             // fault. The sentence counts outputs from one: outputs[1] is reported as output 2.
             json second = out(d);
             second["colour"]["flatten_colour"] = "orange";
             d["outputs"].push_back(second);
         },
         invalid("output 2, Flatten transparency onto (flatten_colour): “orange” isn’t accepted; a recipe takes "
                 "“white” or a #RRGGBB colour")},
        {"long flatten of two-byte letters",
         [&](json& d) { out(d)["colour"]["flatten_colour"] = std::string(60, 'x') + "é"; },
         invalid("output 1, Flatten transparency onto (flatten_colour): “" + std::string(40, 'x') +
                 "…” isn’t accepted; a recipe takes “white” or a #RRGGBB colour")},
        {"cut between the bytes of a letter",
         [&](json& d) { out(d)["colour"]["flatten_colour"] = std::string(39, 'x') + "éé"; },
         invalid("output 1, Flatten transparency onto (flatten_colour): “" + std::string(39, 'x') +
                 "…” isn’t accepted; a recipe takes “white” or a #RRGGBB colour")},
        {"profile policy", [&](json& d) { out(d)["colour"]["profile_policy"] = "p3"; },
         invalid("output 1, colour profile (profile_policy): “p3” isn’t accepted; a recipe takes “keep” or “srgb”")},
        {"gps policy", [&](json& d) { out(d)["metadata"]["gps"] = "blur"; },
         invalid("output 1, metadata (gps): “blur” isn’t accepted; a recipe takes “keep” or “strip”")},
        {"empty template", [&](json& d) { out(d)["naming"]["template"] = ""; }, invalid("missing naming template")},
        {"unclosed brace", [&](json& d) { out(d)["naming"]["template"] = "{source"; },
         invalid("Malformed naming template.")},
        {"unknown token", [&](json& d) { out(d)["naming"]["template"] = "{colour}"; },
         invalid("Unknown template token: {colour}")},
        {"empty destination", [&](json& d) { out(d)["naming"]["destination"] = ""; },
         invalid("destination must be null or a path")},
        {"annotations anywhere",
         [&](json& d) {
             // The annotations key is exempt from the unknown-key refusal at both levels, and its
             // content is free: an object at the top and a plain string in the output are both
             // accepted.
             d["annotations"] = {{"anything", {1, 2}}};
             out(d)["annotations"] = "note";
         },
         ""},
    };
    for (const Rule& rule : rules) {
        // Built anew for each row, so that an earlier row's fault cannot leak into the next one.
        json doc = fixtures::document();
        rule.change(doc);
        // An empty expected string means acceptance, because refusal() returns an empty string
        // when decode does not throw.
        EXPECT_EQ(refusal(doc), rule.expected) << rule.name;
    }
}

// A recipe that needs a method absent from the given set must be refused with its own error,
// instead of being run with another method.
TEST(RecipeValidationTest, UnavailableMethodIsRefusedNotReplaced) {
    const std::set<std::string> withoutAI{"exact", "clarity"};
    const auto doc = fixtures::document();
    EXPECT_EQ(refusal(doc, withoutAI), "This recipe needs the unavailable estimate step. It will not be substituted.");
    // The sentence alone does not prove the error's type, so decode is called again to check that
    // a RecipeError equal to unavailableMethod is thrown. FAIL() ends the test if nothing is
    // thrown.
    try {
        Recipe::decode(doc.dump(), withoutAI);
        FAIL();
    } catch (const RecipeError& error) {
        EXPECT_EQ(error, RecipeError::unavailableMethod("estimate"));
    }
    // An earlier output's fault wins over a later unavailable method.
    json two = fixtures::document();
    // Turned into a consistent exact output: the method is in the allowed set, and the model and
    // strength that exact refuses are removed. The bmp format is then its only fault.
    json broken = fixtures::jpegOutput();
    broken["method"] = "exact";
    broken.erase("model");
    broken.erase("estimate_strength");
    broken["format"] = "bmp";
    // The order is the point. The first output has the bad format and the second needs the
    // unavailable estimate, so the expected sentence shows that the outputs are judged in
    // sequence.
    two["outputs"] = {broken, fixtures::jpegOutput()};
    EXPECT_EQ(refusal(two, withoutAI), invalid("unknown output format"));
}

// Unknown keys are refused so that opening a recipe cannot silently lose a setting. The reply
// names the full path of the offending key.
TEST(RecipeValidationTest, UnknownKeysStopTheReadWithTheirPath) {
    const std::string tail =
        ", which this version of Pelorin does not understand. Opening it here would quietly drop that setting, so it "
        "is not opened. Its file is unchanged.";
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        // Dotted path with outputs counted from zero, unlike the rule sentences, which count them
        // from one.
        std::string path;
    };
    const std::vector<Case> cases = {
        {"top level beats later faults",
         [](json& d) {
             // Three faults at once: an unknown top-level key, a bad format and a missing method.
             // The unknown key must be the one reported, so that check has to come before the
             // outputs are decoded and validated.
             d["sharpen"] = true;
             d["outputs"][0]["format"] = "bmp";
             d["outputs"][0].erase("method");
         },
         "sharpen"},
        {"first in code-point order",
         [](json& d) {
             // Capital A (0x41) comes before small z (0x7A), so Alpha is reported although zeta
             // was added first.
             d["outputs"][0]["zeta"] = 1;
             d["outputs"][0]["Alpha"] = 1;
         },
         "outputs[0].Alpha"},
        {"fill of the second output's canvas",
         [](json& d) {
             // The first output stays valid and the fill has a proper kind and value, so the
             // search must go down through the second output and its canvas to find alpha.
             json second = fixtures::jpegOutput();
             second["canvas"] = {{"mode", "exact"},
                                 {"width", 10},
                                 {"height", 10},
                                 {"fill", {{"kind", "colour"}, {"value", "#000000"}, {"alpha", 1}}}};
             d["outputs"].push_back(second);
         },
         "outputs[1].canvas.fill.alpha"},
        {"crop rectangle",
         [](json& d) {
             d["outputs"][0]["canvas"] = {{"mode", "crop"},
                                          {"width", 10},
                                          {"height", 10},
                                          {"crop_rect", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"r", 0}}}};
         },
         "outputs[0].canvas.crop_rect.r"},
        {"model", [](json& d) { d["outputs"][0]["model"]["build"] = "x"; }, "outputs[0].model.build"},
        {"quality", [](json& d) { d["outputs"][0]["quality"]["speed"] = 1; }, "outputs[0].quality.speed"},
        {"naming", [](json& d) { d["outputs"][0]["naming"]["prefix"] = "x"; }, "outputs[0].naming.prefix"},
    };
    for (const Case& c : cases) {
        json doc = fixtures::document();
        c.change(doc);
        EXPECT_EQ(refusal(doc), "This recipe sets " + c.path + tail) << c.name;
    }
}

// Text that cannot be read as a recipe at all raises DecodingError, whose kind tells apart bad
// syntax, a wrong type, a null value and a missing key.
TEST(RecipeValidationTest, DecodingFailuresAreNotRecipeErrors) {
    struct Case {
        const char* name;
        // Held as text, not as json, so that a row can contain input that does not parse.
        std::string text;
        Recipe::DecodingError::Case kind;
    };
    json nullStrength = fixtures::document();
    // Null is not the same as absent here: a null strength is reported as valueNotFound, while
    // outputs with other methods simply leave the key out.
    nullStrength["outputs"][0]["estimate_strength"] = nullptr;
    json missingMode = fixtures::document();
    missingMode["outputs"][0]["dimensions"].erase("mode");
    json stringVersion = fixtures::document();
    stringVersion["version"] = "1";
    json fractionalQuality = fixtures::document();
    fractionalQuality["outputs"][0]["quality"]["value"] = 90.5;
    json numberOutput = fixtures::document();
    // The braces build a one-element array, so outputs itself has the right type and the fault
    // lies in its element.
    numberOutput["outputs"] = {7};
    const std::vector<Case> cases = {
        {"syntax", "{\"schema\": ", Recipe::DecodingError::Case::syntax},
        {"top-level array", "[]", Recipe::DecodingError::Case::typeMismatch},
        {"null strength", nullStrength.dump(), Recipe::DecodingError::Case::valueNotFound},
        {"missing mode", missingMode.dump(), Recipe::DecodingError::Case::keyNotFound},
        {"string version", stringVersion.dump(), Recipe::DecodingError::Case::typeMismatch},
        {"fractional integer", fractionalQuality.dump(), Recipe::DecodingError::Case::typeMismatch},
        {"output that is a number", numberOutput.dump(), Recipe::DecodingError::Case::typeMismatch},
    };
    // Only DecodingError is caught. An exception of an unrelated type leaves the loop and fails
    // the test.
    for (const Case& c : cases) {
        try {
            Recipe::decode(c.text);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Recipe::DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
        }
    }
    // The loop has already shown that this text is refused; this second call checks the sentence
    // and its path.
    try {
        Recipe::decode(missingMode.dump());
    } catch (const Recipe::DecodingError& error) {
        EXPECT_STREQ(error.what(), "The recipe couldn’t be read because “outputs[0].dimensions.mode” is missing.");
    }
    // Nulls that mean "nothing" read as nothing; a whole number written as 90.0 is an integer.
    json nulls = fixtures::document();
    // Dumped as 90.0, a floating-point token. It is accepted for an integer field because nothing
    // is lost, unlike the 90.5 above.
    nulls["outputs"][0]["quality"]["value"] = 90.0;
    nulls["outputs"][0]["canvas"] = nullptr;
    const auto doc = Recipe::decode(nulls.dump());
    EXPECT_EQ(doc.outputs[0].quality->value, 90);
    EXPECT_FALSE(doc.outputs[0].canvas);
    EXPECT_FALSE(doc.outputs[0].naming.destination);
}

// Pins the conversion from double to integer. Values that are not finite or lie beyond 2^53 give
// nullopt; the rest are rounded to a whole number.
TEST(RecipeValidationTest, CheckedInt) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Recipe::checkedInt(std::nan("")), std::nullopt);
    EXPECT_EQ(Recipe::checkedInt(inf), std::nullopt);
    EXPECT_EQ(Recipe::checkedInt(-inf), std::nullopt);
    // The next double above 2^53. From 2^53 on, neighbouring doubles are two apart, so 2^53 + 1
    // could not be told from 2^53; the limit value itself is still accepted.
    EXPECT_EQ(Recipe::checkedInt(9007199254740994.0), std::nullopt);
    EXPECT_EQ(Recipe::checkedInt(9007199254740992.0), 9007199254740992LL);
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Rounding halves to even would
    // give 2 and -2.
    EXPECT_EQ(Recipe::checkedInt(2.5), 3);
    EXPECT_EQ(Recipe::checkedInt(-2.5), -3);
}

// Fills the structures with more fields than their modes use, then checks that the writer keeps
// only those belonging to each shape and that the file matches byte for byte.
TEST(RecipeValidationTest, WriterShapesAndBytes) {
    Recipe::Output webp;
    webp.method = "clarity";
    // The value of 3.0 is surplus: a bounding box is written with its width and height only.
    webp.dimensions = {.mode = "bounding_box", .value = 3.0, .width = 1600, .height = 1200};
    webp.canvas = Recipe::Canvas{.mode = "exact",
                                 .width = 1700,
                                 .height = 1300,
                                 .fill = Recipe::Fill{"transparent", {}},
                                 .cropRect = std::nullopt};
    webp.format = "webp";
    // Lossy WebP is written as mode and value, so the subsampling, byte limit, floor and effort
    // set here must not show up in the file.
    webp.quality =
        Recipe::Quality{.value = 80, .subsampling = "4:4:4", .maxBytes = 5, .floor = 3, .mode = "lossy", .effort = 4};
    webp.colour = {.profilePolicy = "keep", .flattenColour = "#00FF00"};
    webp.metadata = {.icc = "keep", .exif = "strip", .xmp = "strip", .gps = "strip"};
    webp.naming = {.templateText = "{source}-{n}", .destination = "/home/me/Exports"};

    Recipe::Output jpeg;
    jpeg.method = "estimate";
    jpeg.model = Recipe::Model{"Real-ESRGAN General x4v3", "realesr-general-x4v3/8dc7edb9"};
    // The reverse of the bounding box: a scale factor keeps its value, and the stray width of 10
    // must be dropped.
    jpeg.dimensions = {.mode = "scale_factor", .value = 3.0, .width = 10, .height = {}};
    jpeg.format = "jpeg";
    // The effort of 2 must be dropped for JPEG, whereas the empty subsampling and byte limit are
    // still written, as null. A floor equal to the value passes validation.
    jpeg.quality =
        Recipe::Quality{.value = 90, .subsampling = {}, .maxBytes = {}, .floor = 90, .mode = {}, .effort = 2};
    jpeg.colour = {.profilePolicy = "srgb", .flattenColour = "white"};
    jpeg.metadata = {.icc = "keep", .exif = "keep", .xmp = "keep", .gps = "strip"};
    jpeg.naming = {.templateText = "{source}_{w}x{h}", .destination = std::nullopt};

    const Recipe::Document doc{.schema = "com.pelorin.recipe",
                               .version = 1,
                               .id = "A1",
                               .name = "Shop",
                               .created = "2026-01-02T03:04:05Z",
                               .outputs = {webp, jpeg}};
    testkit::TempDir dir;
    const auto file = dir / "A1.pelorinrecipe";
    Recipe::save(doc, file);
    // Keys are sorted, the indent is two spaces and the text ends with a newline. Empty canvas,
    // model, destination and crop_rect appear as null, but an unset estimate_strength is left out
    // altogether; as a null it would be refused on reading.
    const std::string expected = R"({
  "created": "2026-01-02T03:04:05Z",
  "id": "A1",
  "name": "Shop",
  "outputs": [
    {
      "canvas": {
        "crop_rect": null,
        "fill": {
          "kind": "transparent"
        },
        "height": 1300,
        "mode": "exact",
        "width": 1700
      },
      "colour": {
        "flatten_colour": "#00FF00",
        "profile_policy": "keep"
      },
      "dimensions": {
        "height": 1200,
        "mode": "bounding_box",
        "width": 1600
      },
      "format": "webp",
      "metadata": {
        "exif": "strip",
        "gps": "strip",
        "icc": "keep",
        "xmp": "strip"
      },
      "method": "clarity",
      "model": null,
      "naming": {
        "destination": "/home/me/Exports",
        "template": "{source}-{n}"
      },
      "quality": {
        "mode": "lossy",
        "value": 80
      }
    },
    {
      "canvas": null,
      "colour": {
        "flatten_colour": "white",
        "profile_policy": "srgb"
      },
      "dimensions": {
        "mode": "scale_factor",
        "value": 3.0
      },
      "format": "jpeg",
      "metadata": {
        "exif": "keep",
        "gps": "strip",
        "icc": "keep",
        "xmp": "keep"
      },
      "method": "estimate",
      "model": {
        "name": "Real-ESRGAN General x4v3",
        "version": "realesr-general-x4v3/8dc7edb9"
      },
      "naming": {
        "destination": null,
        "template": "{source}_{w}x{h}"
      },
      "quality": {
        "floor": 90,
        "max_bytes": null,
        "subsampling": null,
        "value": 90
      }
    }
  ],
  "schema": "com.pelorin.recipe",
  "version": 1
}
)";
    EXPECT_EQ(testkit::readText(file), expected);

    // Reading it back gives the document minus the fields the shapes drop.
    Recipe::Document back = Recipe::load(file);
    // A copy of the source document, from which the surplus fields set above are removed one by
    // one. If a shape starts writing another field, both this and the expected text need changing.
    Recipe::Document trimmed = doc;
    trimmed.outputs[0].dimensions.value.reset();
    trimmed.outputs[0].quality =
        Recipe::Quality{.value = 80, .subsampling = {}, .maxBytes = {}, .floor = {}, .mode = "lossy", .effort = {}};
    trimmed.outputs[1].dimensions.width.reset();
    trimmed.outputs[1].quality->effort.reset();
    EXPECT_EQ(back, trimmed);
}

// Saving validates first: a refused document must leave a file that already exists at that path
// untouched.
TEST(RecipeValidationTest, SavingAnInvalidDocumentWritesNothing) {
    testkit::TempDir dir;
    const auto file = dir / "R1.pelorinrecipe";
    // Existing content makes the check stronger: it would reveal a save that truncated the file
    // before refusing the document.
    testkit::writeText(file, "previous");
    Recipe::Document doc = Recipe::decode(fixtures::document().dump());
    // Starts from a document that decodes, so the empty name is the only fault. A name made of
    // spaces would have been accepted.
    doc.name = "";
    try {
        Recipe::save(doc, file);
        FAIL();
    } catch (const RecipeError& error) {
        EXPECT_EQ(error, RecipeError::invalid("required recipe fields are missing"));
    }
    EXPECT_EQ(testkit::readText(file), "previous");
    // A file that cannot be found is reported as a FileError from the platform layer, separate
    // from the recipe's own error types.
    EXPECT_THROW(Recipe::load(dir / "missing.pelorinrecipe"), platform::files::FileError);
}

} // namespace
} // namespace pelorin::recipes
