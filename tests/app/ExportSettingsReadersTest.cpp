// Every reader and writer of the numeric export settings meets the same hostile values with the
// same rule: writers clamp to what the export settings table says, checkers refuse what lies
// outside it, and a value that is kept is kept unchanged.
#include "agent/AgentResolverTestSupport.h"

#include "engine/ExportSettingsTable.h"
#include "engine/ai/EstimateEngine.h"
#include "export/ExportOptionsSnapshot.h"
#include "filesmenu/EnlargeOptionsSnapshot.h"
#include "platform/Settings.h"
#include "queue/Receipt.h"
#include "queue/ReceiptValidation.h"
#include "recipes/Recipe.h"
#include "recipes/RecipeDraft.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace pelorin;
using engine::ExportFormat;
using engine::ExportSetting;
using nlohmann::json;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What one reader made of a value: kept (as `value`) or refused.
struct Outcome {
    bool accepted = false;
    double value = 0;
};
Outcome kept(double value) { return {true, value}; }
const Outcome refused{};
// Nothing: the reader does not carry the setting, or its document cannot hold the value.
using Reading = std::optional<Outcome>;

// One place that writes or checks the settings, wrapped so that the test can push a raw value in
// and see what comes out. A reader skips the settings it does not carry by returning nothing,
// which differs from refusing the value.
struct Reader {
    std::string name;
    bool clamps; // a writer that clamps; otherwise a reader that checks
    std::function<Reading(ExportSetting, double)> read;
};

// The finite check is needed because trunc(inf) equals inf, so an infinity would otherwise pass as
// whole and then be cast to an integer.
bool whole(double v) { return std::isfinite(v) && v == std::trunc(v); }
// Whole values become JSON integers, 77 and not 77.0, so a document looks as it would with an
// integer field; 95.5 stays a fraction. Callers rule out NaN and infinity first, since the JSON
// library would dump them as null.
json number(double v) { return whole(v) ? json(static_cast<long long>(v)) : json(v); }

// The floor is judged against this quality wherever a floor is read.
constexpr int qualityBesideFloor = 80;

// Only the field under test is changed. A floor also gets the fixed quality of 80, because a floor
// may not lie above its quality: that is why a floor of 90 is expected back as 80.
engine::JPEGOptions jpegWith(ExportSetting s, int v) {
    engine::JPEGOptions o;
    if (s == ExportSetting::jpegQuality) o.quality = v;
    if (s == ExportSetting::jpegFloor) o = {.quality = qualityBesideFloor, .floor = v};
    return o;
}

// Effort is paired with lossless and quality with lossy, the mode in which each one counts. The
// cast to an integer needs a whole value, which both callers check first; the cast to float
// carries NaN and the infinities through unchanged.
engine::WebPEncoder::WebPOptions webpWith(ExportSetting s, double v) {
    if (s == ExportSetting::webpEffort) return {.lossless = true, .effort = static_cast<std::int32_t>(v)};
    return {.lossless = false, .lossyQuality = static_cast<float>(v)};
}

// Asks the settings table, so the test follows the table if a setting changes between whole and
// fractional.
bool integral(ExportSetting s) { return engine::ExportSettingsTable::row(s).whole; }

// The in-memory settings of a JPEG or WebP value; nothing for what an integer field cannot hold.
std::optional<exporting::ExportOptions> optionsWith(ExportSetting s, double v) {
    // Casting NaN or infinity to int is undefined, and casting 95.5 would silently test 95. Such
    // values are left to the readers whose document can hold them.
    if (integral(s) && !whole(v)) return std::nullopt;
    exporting::ExportOptions o;
    switch (s) {
    case ExportSetting::jpegQuality:
    case ExportSetting::jpegFloor: o.jpeg = jpegWith(s, static_cast<int>(v)); return o;
    case ExportSetting::webpQuality:
    case ExportSetting::webpEffort: o.webp = webpWith(s, v); return o;
    // Estimate strength and the byte limit end here: callers that carry them must handle them
    // before calling, and the others skip the case.
    default: return std::nullopt;
    }
}

// The way back from optionsWith: picks out the one field that the setting names, widened to double
// so that every setting is compared in the same type.
Reading fromOptions(ExportSetting s, const engine::JPEGOptions& jpeg, const engine::WebPEncoder::WebPOptions& webp) {
    switch (s) {
    case ExportSetting::jpegQuality: return kept(jpeg.quality);
    case ExportSetting::jpegFloor: return kept(jpeg.floor);
    case ExportSetting::webpQuality: return kept(webp.lossyQuality);
    case ExportSetting::webpEffort: return kept(webp.effort);
    default: return std::nullopt;
    }
}

// The raw value is put in the options and only normalized() or clampStrength() brings it into
// range, so a quality of 101 goes in as it is and has to come out as 100.
Reader engineSettings() {
    return {"engine settings as the encoders use them", true, [](ExportSetting s, double v) -> Reading {
                // Strength belongs to neither encoder's options, so it is answered before
                // optionsWith, which would return nothing for it.
                if (s == ExportSetting::estimateStrength) return kept(engine::EstimateEngine::clampStrength(v));
                auto o = optionsWith(s, v);
                if (!o) return std::nullopt;
                return fromOptions(s, o->jpeg.normalized(), o->webp.normalized());
            }};
}

// Stores the raw value in a fresh settings file and loads it through ExportOptions::saved().
// Nothing is normalized here afterwards, so the value must already be in range when saved()
// returns.
Reader userDefaults() {
    return {"user defaults", true, [](ExportSetting s, double v) -> Reading {
                // A JSON file holds no NaN or infinity; how it reads a fraction as an integer is the platform's.
                if (!std::isfinite(v) || (integral(s) && !whole(v))) return std::nullopt;
                testkit::TempDir dir;
                platform::Settings settings(dir / "defaults.json");
                // These two are written before the value under test, so that value wins if it
                // shares a key with one of them. The quality gives a floor its ceiling, and the
                // lossless flag selects the mode that the WebP setting belongs to.
                settings.set("jpeg.quality", qualityBesideFloor);
                settings.set("webp.lossless", s == ExportSetting::webpEffort);
                settings.set(std::string(engine::ExportSettingsTable::row(s).keys.defaults), number(v));
                const auto o = exporting::ExportOptions::saved(settings);
                if (s == ExportSetting::estimateStrength) return kept(o.estimateStrength);
                // An invalid byte limit is dropped, not clamped: 5000 must come back, while 0 and
                // -1 must leave the optional empty, which is reported as refused.
                if (s == ExportSetting::jpegMaxBytes)
                    return o.jpeg.maxBytes ? kept(static_cast<double>(*o.jpeg.maxBytes)) : refused;
                return fromOptions(s, o.jpeg, o.webp);
            }};
}

// Hands options that were never normalized to snapshot() and reads the fields of the result
// directly, so the clamp has to have happened by the time the snapshot exists.
Reader queueSnapshotWritten() {
    return {"export-queue snapshot, written", true, [](ExportSetting s, double v) -> Reading {
                auto o = optionsWith(s, v);
                if (!o) return std::nullopt;
                const auto snap = exporting::snapshot(*o);
                switch (s) {
                case ExportSetting::jpegQuality: return kept(static_cast<double>(snap.jpegQuality));
                case ExportSetting::jpegFloor: return kept(static_cast<double>(snap.jpegFloor));
                case ExportSetting::webpQuality: return kept(snap.webpQuality);
                // Only effort can arrive here, since optionsWith has already returned nothing for
                // any setting outside its four.
                default: return kept(snap.webpEffort);
                }
            }};
}

// Takes a snapshot of default options and then overwrites one field, so the bad value bypasses
// whatever snapshot() does and must be caught on the way back to options.
Reader queueSnapshotRead() {
    return {"export-queue snapshot, read for an export", true, [](ExportSetting s, double v) -> Reading {
                auto snap = exporting::snapshot(exporting::ExportOptions{});
                switch (s) {
                case ExportSetting::estimateStrength: snap.estimateStrength = v; break;
                case ExportSetting::jpegQuality:
                    // The snapshot keeps the quality as an integer, so a fraction cannot be stored
                    // in it. The WebP quality below needs no such test: its float holds NaN and
                    // infinity too.
                    if (!whole(v)) return std::nullopt;
                    snap.jpegQuality = static_cast<long long>(v);
                    break;
                case ExportSetting::webpQuality: snap.webpQuality = static_cast<float>(v); break;
                default: return std::nullopt;
                }
                const auto o = exporting::options(snap);
                // Strength has no normalized() step after this, so options() itself must return it
                // in range; the encoder settings are judged after normalized().
                if (s == ExportSetting::estimateStrength) return kept(o.estimateStrength);
                return fromOptions(s, o.jpeg.normalized(), o.webp.normalized());
            }};
}

Reader filesMenuWritten() {
    return {"Files-menu snapshot, written", true, [](ExportSetting s, double v) -> Reading {
                auto o = optionsWith(s, v);
                if (!o) return std::nullopt;
                const auto snap = filesmenu::EnlargeOptionsSnapshot::take(*o);
                // A snapshot that cannot be encoded counts as a refusal. The cases expect a
                // clamping writer to accept a WebP quality of NaN and keep 100, so the NaN must be
                // gone before encoding.
                if (!snap.encode()) return refused;
                switch (s) {
                case ExportSetting::jpegQuality: return kept(snap.jpegQuality);
                case ExportSetting::jpegFloor: return kept(snap.jpegFloor);
                case ExportSetting::webpQuality: return kept(snap.webpQuality);
                default: return kept(snap.webpEffort);
                }
            }};
}

Reader filesMenuRead() {
    return {"Files-menu snapshot, read for an export", true, [](ExportSetting s, double v) -> Reading {
                if (!std::isfinite(v)) return std::nullopt;
                // Begins with the encoded snapshot of default options, so the document is complete
                // and only the key under test differs.
                json j = json::parse(*filesmenu::EnlargeOptionsSnapshot::take(exporting::ExportOptions{}).encode());
                const auto key = std::string(engine::ExportSettingsTable::row(s).keys.snapshot);
                // What is tested here follows what encode() writes: a setting whose key is not in
                // the document is skipped.
                if (!j.contains(key)) return std::nullopt;
                j[key] = number(v);
                // The floor is judged against the quality in the same document, so that quality is
                // fixed at 80 as well.
                if (s == ExportSetting::jpegFloor) j["jpegQuality"] = qualityBesideFloor;
                const auto snap = filesmenu::EnlargeOptionsSnapshot::decode(j.dump());
                // For an integer setting that the document carries, decode() has to let 101
                // through, to be clamped later, but refuse 95.5, for which the cases name no
                // clamped value.
                if (!snap) return refused;
                const auto o = snap->applied(exporting::ExportOptions{});
                if (s == ExportSetting::estimateStrength) return kept(o.estimateStrength);
                return fromOptions(s, o.jpeg.normalized(), o.webp.normalized());
            }};
}

// Fills the editor's draft with the raw value and reads the recipe output made from it, so the
// clamp under test lies in toRecipeOutput().
Reader recipeDraftWritten() {
    return {"recipe file, written from the editor", true, [](ExportSetting s, double v) -> Reading {
                recipes::RecipeOutputDraft d;
                if (s == ExportSetting::estimateStrength) {
                    d.estimateStrength = v;
                    return kept(*d.toRecipeOutput().estimateStrength);
                }
                auto o = optionsWith(s, v);
                if (!o) return std::nullopt;
                // The draft holds options for both formats and writes the quality of one, so the
                // format must be the one that the setting belongs to.
                d.format = s == ExportSetting::jpegQuality || s == ExportSetting::jpegFloor ? ExportFormat::jpeg
                                                                                            : ExportFormat::webp;
                d.jpeg = o->jpeg;
                d.webp = o->webp;
                // JPEG quality and WebP quality share the field `value` in a recipe, so both are
                // read by the default branch below; floor and effort have fields of their own.
                const auto q = *d.toRecipeOutput().quality;
                switch (s) {
                case ExportSetting::jpegFloor: return kept(static_cast<double>(*q.floor));
                case ExportSetting::webpEffort: return kept(static_cast<double>(*q.effort));
                default: return kept(static_cast<double>(*q.value));
                }
            }};
}

// A recipe whose one output carries the value where the recipe file keeps the setting.
Reader recipeFile() {
    return {
        "recipe file, read", false, [](ExportSetting s, double v) -> Reading {
            if (!std::isfinite(v)) return std::nullopt;
            // A complete JPEG output to which each case changes only what its setting needs. The
            // valid cases, such as a quality of 77 over the floor of 40, show that the rest of the
            // document is acceptable.
            json output = {
                {"method", "exact"},
                {"model", nullptr},
                {"dimensions", {{"mode", "long_edge"}, {"value", 2000}}},
                {"canvas", nullptr},
                {"format", "jpeg"},
                {"quality",
                 {{"value", qualityBesideFloor}, {"floor", 40}, {"subsampling", nullptr}, {"max_bytes", nullptr}}},
                {"colour", {{"profile_policy", "srgb"}, {"flatten_colour", "white"}}},
                {"metadata", {{"icc", "keep"}, {"exif", "keep"}, {"xmp", "keep"}, {"gps", "strip"}}},
                {"naming", {{"template", "{source}"}, {"destination", nullptr}}}};
            switch (s) {
            case ExportSetting::jpegQuality: output["quality"]["value"] = number(v); break;
            case ExportSetting::jpegFloor: output["quality"]["floor"] = number(v); break;
            case ExportSetting::jpegMaxBytes: output["quality"]["max_bytes"] = number(v); break;
            // For WebP the whole quality object is replaced, because floor, subsampling and byte
            // limit belong to the JPEG form of it.
            case ExportSetting::webpQuality:
                output["format"] = "webp";
                output["quality"] = {{"mode", "lossy"}, {"value", number(v)}};
                break;
            case ExportSetting::webpEffort:
                output["format"] = "webp";
                output["quality"] = {{"mode", "lossless"}, {"effort", number(v)}};
                break;
            // A strength goes with the estimate method, which names its model, whereas the exact
            // method above leaves the model null.
            case ExportSetting::estimateStrength:
                output["method"] = "estimate";
                output["model"] = {{"name", "Real-ESRGAN General x4v3"}, {"version", "realesr-general-x4v3/8dc7edb9"}};
                output["estimate_strength"] = number(v);
                break;
            default: return std::nullopt;
            }
            // The inner braces around `output` make a list of one, which is why the result is read
            // from outputs[0].
            const json document = {
                {"schema", "com.pelorin.recipe"},    {"version", 1},       {"id", "r"}, {"name", "R"},
                {"created", "2026-01-02T03:04:05Z"}, {"outputs", {output}}};
            // decode() reports a bad document by throwing, so an exception is the refusal. A
            // checker must not clamp: a quality of 101 has to end here and not come back as 100.
            try {
                const auto out = recipes::Recipe::decode(document.dump(), recipes::Recipe::allMethods()).outputs[0];
                switch (s) {
                case ExportSetting::jpegFloor: return kept(static_cast<double>(*out.quality->floor));
                case ExportSetting::jpegMaxBytes: return kept(static_cast<double>(*out.quality->maxBytes));
                case ExportSetting::webpEffort: return kept(static_cast<double>(*out.quality->effort));
                case ExportSetting::estimateStrength: return kept(*out.estimateStrength);
                default: return kept(static_cast<double>(*out.quality->value));
                }
            } catch (const std::exception&) {
                return refused;
            }
        }};
}

// Inputs that agree with one another: a source of 40 by 30 enlarged four times gives the 160 by
// 120 in the size fields and in the file name. Keep them in step, since receiptChecked() passes
// receipts built from them to validate().
queue::Receipt::Inputs receiptInputs(ExportFormat format, const std::string& method) {
    engine::SourceImage source;
    source.path = "/photos/in/IMG_0001.png";
    source.image = std::make_shared<engine::PixelImage>(
        engine::PixelImage::create(40, 30, 4, 8, true, engine::ColourSpace::sRGB()));
    source.bitsPerComponent = 8;
    queue::Receipt::Inputs in{.source = source,
                              .sourceHash = std::string(64, 'a'),
                              .outputPath = "/photos/out/IMG_0001_160x120." + std::string(format.fileExtension()),
                              .outputWidth = 160,
                              .outputHeight = 120,
                              .format = format,
                              .method = method,
                              .dimensionsMode = queue::Receipt::dimensionsModeJSON(engine::SizeMode::x4, 0, 0, 0),
                              .timings = {{"decode_ms", 1.5}, {"total_ms", 4.0}}};
    if (method == "estimate")
        in.model = queue::Receipt::Model{"Real-ESRGAN General x4v3", "realesr-general-x4v3/8dc7edb9"};
    // The encode report is given for JPEG only, as the model above is given for the estimate
    // method only. Its floor of 40 lies below the quality of 80.
    if (format == ExportFormat::jpeg)
        in.jpeg = engine::JPEGEncodeReport{.qualityUsed = qualityBesideFloor, .floor = 40, .bytesActual = 5000};
    return in;
}

// Both provenance callbacks answer with nothing, null for the text and an empty optional for the
// quality, so apart from the current time the receipt depends only on `in`.
json receipt(const queue::Receipt::Inputs& in) {
    const queue::Receipt::Provenance none{.text = [] { return json(nullptr); },
                                          .quality = [] { return std::optional<json>(); }};
    return queue::Receipt::build(in, "release", "1.0.0", "100", std::chrono::system_clock::now(), none);
}

// Puts the raw value in the inputs and reads the built JSON, so the clamp must show in the receipt
// itself.
Reader receiptWritten() {
    return {"receipt, written", true, [](ExportSetting s, double v) -> Reading {
                if (s == ExportSetting::estimateStrength) {
                    auto in = receiptInputs(ExportFormat::png, "estimate");
                    in.estimateStrength = v;
                    return kept(receipt(in)["estimate_strength"].get<double>());
                }
                // The JPEG settings are skipped because the inputs carry a report of what the
                // encoder used, not the options that were asked for.
                if (s != ExportSetting::webpQuality && s != ExportSetting::webpEffort) return std::nullopt;
                if (integral(s) && !whole(v)) return std::nullopt;
                auto in = receiptInputs(ExportFormat::webp, "exact");
                in.webp = webpWith(s, v);
                const json encoder = receipt(in)["encoder"];
                // A lossless receipt keeps the number under "effort" and a lossy one under
                // "value", matching the mode that webpWith() chose.
                return kept(encoder[s == ExportSetting::webpEffort ? "effort" : "value"].get<double>());
            }};
}

// Builds a good receipt first and changes the finished JSON, so the bad value gets past the
// writer's clamp and meets validate() alone.
Reader receiptChecked() {
    return {"receipt, validated", false, [](ExportSetting s, double v) -> Reading {
                json doc;
                switch (s) {
                case ExportSetting::jpegQuality:
                case ExportSetting::jpegFloor:
                case ExportSetting::jpegMaxBytes: {
                    doc = receipt(receiptInputs(ExportFormat::jpeg, "exact"));
                    const char* key = s == ExportSetting::jpegQuality ? "quality"
                                      : s == ExportSetting::jpegFloor ? "floor"
                                                                      : "max_bytes";
                    // The value goes in as a double even when it is whole, so validate() has to
                    // accept 77.0 as a quality and still refuse 95.5. The document is never turned
                    // into text here, so it can hold NaN and infinity too.
                    doc["encoder"][key] = v;
                    // Lowers the floor from 40 to 1, so that a low quality is not refused merely
                    // for lying under the floor of the built receipt.
                    if (s == ExportSetting::jpegQuality) doc["encoder"]["floor"] = 1;
                    break;
                }
                case ExportSetting::webpQuality:
                    doc = receipt(receiptInputs(ExportFormat::webp, "exact"));
                    doc["encoder"] = {{"mode", "lossy"}, {"value", v}};
                    break;
                case ExportSetting::webpEffort:
                    doc = receipt(receiptInputs(ExportFormat::webp, "exact"));
                    // The encoder object is replaced whole, so it holds nothing but the mode and
                    // the value under test.
                    doc["encoder"] = {{"mode", "lossless"}, {"effort", v}};
                    break;
                case ExportSetting::estimateStrength:
                    doc = receipt(receiptInputs(ExportFormat::png, "estimate"));
                    doc["estimate_strength"] = v;
                    break;
                default: return std::nullopt;
                }
                try {
                    queue::Receipt::validate(doc);
                    return kept(v);
                } catch (const std::exception&) {
                    return refused;
                }
            }};
}

Reader agentRequest() {
    using namespace agent;
    using namespace agent::resolvertest;
    return {"agent request", false, [](ExportSetting s, double v) -> Reading {
                // Quality and strength are the two settings that this test puts in a request; the
                // others are skipped.
                if (s != ExportSetting::jpegQuality && s != ExportSetting::estimateStrength) return std::nullopt;
                auto request = enlargeRequest({file("/photos/cat.jpg")});
                if (s == ExportSetting::estimateStrength) request.strength = v;
                if (s == ExportSetting::jpegQuality) {
                    if (!std::isfinite(v)) return std::nullopt;
                    if (!whole(v)) { // only the request's JSON can hold a fraction
                        json j = request.toJson();
                        j["quality"] = v;
                        try {
                            // The parsed request is thrown away: what matters is whether
                            // fromJson() throws. A fraction such as 95.5 is decided here and never
                            // reaches the resolver.
                            AgentRequest::fromJson(j, "");
                        } catch (const std::exception&) {
                            return refused;
                        }
                        return kept(v);
                    }
                    request.quality = static_cast<std::int64_t>(v);
                }
                // Values that fit the request's own fields, including a strength of NaN, are
                // judged by the resolver, which must reject what is out of range and not adjust
                // it.
                const auto resolution = AgentRequestResolver::resolve(request, fixedWorld());
                if (resolution.isRejected()) return refused;
                // The request names one file, so the first unit is the one that carries its
                // options.
                const auto& options = resolution.plan().units.at(0).options;
                return kept(s == ExportSetting::jpegQuality ? options.jpeg.quality : options.estimateStrength);
            }};
}

} // namespace

// Sends every case through every reader. With a quality of 101, the engine settings must give 100
// while the recipe file must refuse; with 77, both must give 77.
TEST(ExportSettingReaders, hostileValuesMeetTheSameRuleEverywhere) {
    struct Case {
        ExportSetting setting;
        double input;
        std::optional<double> clampedTo; // what every clamping writer keeps; nothing: refused by all
        bool valid;                      // what every checker decides
    };
    // The infinities are not treated alike. Minus infinity takes the WebP quality to its low end,
    // 0, but takes the strength to 1.0, as NaN does, whereas a finite strength of -0.5 goes to the
    // low end, 0.1.
    const std::vector<Case> cases{
        {ExportSetting::jpegQuality, 77, 77, true},
        {ExportSetting::jpegQuality, 0, 1, false},
        {ExportSetting::jpegQuality, -5, 1, false},
        {ExportSetting::jpegQuality, 101, 100, false},
        {ExportSetting::jpegQuality, 1e6, 100, false},
        {ExportSetting::jpegQuality, 95.5, std::nullopt, false},
        {ExportSetting::jpegFloor, 30, 30, true},
        {ExportSetting::jpegFloor, 0, 1, false},
        {ExportSetting::jpegFloor, -3, 1, false},
        {ExportSetting::jpegFloor, 90, qualityBesideFloor, false},
        {ExportSetting::jpegFloor, 30.5, std::nullopt, false},
        {ExportSetting::jpegMaxBytes, 5000, std::nullopt, true},
        {ExportSetting::jpegMaxBytes, 0, std::nullopt, false},
        {ExportSetting::jpegMaxBytes, -1, std::nullopt, false},
        {ExportSetting::jpegMaxBytes, 2.5, std::nullopt, false},
        {ExportSetting::webpQuality, 70, 70, true},
        {ExportSetting::webpQuality, notANumber, 100, false},
        {ExportSetting::webpQuality, inf, 100, false},
        {ExportSetting::webpQuality, -inf, 0, false},
        {ExportSetting::webpQuality, 150, 100, false},
        {ExportSetting::webpQuality, -5, 0, false},
        {ExportSetting::webpEffort, 3, 3, true},
        {ExportSetting::webpEffort, -1, 0, false},
        {ExportSetting::webpEffort, 9, 6, false},
        {ExportSetting::webpEffort, 4.5, std::nullopt, false},
        {ExportSetting::estimateStrength, 0.7, 0.7, true},
        {ExportSetting::estimateStrength, notANumber, 1.0, false},
        {ExportSetting::estimateStrength, inf, 1.0, false},
        {ExportSetting::estimateStrength, -inf, 1.0, false},
        {ExportSetting::estimateStrength, 7, 1.0, false},
        {ExportSetting::estimateStrength, -0.5, 0.1, false},
    };
    const std::vector<Reader> readers{engineSettings(),   userDefaults(),   queueSnapshotWritten(), queueSnapshotRead(),
                                      filesMenuWritten(), filesMenuRead(),  recipeDraftWritten(),   recipeFile(),
                                      receiptWritten(),   receiptChecked(), agentRequest()};
    for (const auto& c : cases) {
        const auto& keys = engine::ExportSettingsTable::row(c.setting).keys;
        for (const auto& reader : readers) {
            // Names the setting, value and reader in a failure message, since all combinations
            // share the same few expectations.
            SCOPED_TRACE(std::string(keys.snapshot) + " = " + std::to_string(c.input) + " in " + reader.name);
            const Reading reading = reader.read(c.setting, c.input);
            // Nothing means that the combination does not apply, so it neither passes nor fails.
            if (!reading) continue;
            // Clamping readers also take the other branch when a case has no clamped value: the
            // user defaults must keep a byte limit of 5000 and refuse 0 just as a checker does.
            if (reader.clamps && c.clampedTo) {
                EXPECT_TRUE(reading->accepted);
                EXPECT_EQ(reading->value, *c.clampedTo);
            } else {
                EXPECT_EQ(reading->accepted, c.valid);
                // The comparison is exact on purpose: a strength of 0.7 narrowed to float on its
                // way would come back as about 0.699999988 and fail.
                if (reading->accepted) EXPECT_EQ(reading->value, c.input);
            }
        }
    }
}
