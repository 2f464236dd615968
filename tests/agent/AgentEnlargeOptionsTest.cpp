// Accepted enlarge settings: what the starting point, the size, method, strength, format and
// quality of a request make of the export options, and how the plan echoes them.
#include "AgentResolverTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pelorin;
using namespace pelorin::agent;
using namespace pelorin::agent::resolvertest;

namespace {

// Sends enlarge requests through AgentRequestResolver::resolve in a fixed environment and checks
// the outcome, either a plan or a rejection. Callers must ask isRejected() before they take the
// plan or the rejected result. An accepted request yields units with export options, plus
// exclusions for photos that cannot be made, and an echo of the settings in effect. The options
// built here play the part of the application's saved settings, which count only when a request
// asks for them. The later tests push sizes to their numeric limits and check that the answer can
// still be written.
AgentExportOptions savedClarityTiff() {
    auto o = AgentRequestResolver::factoryOptions();
    o.method = engine::ResampleMethod::clarity;
    o.format = engine::ExportFormat::tiff;
    o.formatFollowsSource = false;
    o.sizeMode = engine::SizeMode::x4;
    return o;
}

} // namespace

// Each case edits a fresh one-photo request and checks the options and the echo that come out. All
// cases share an environment with saved settings, so the factory case also shows that these are
// ignored unless the request asks for them.
TEST(AgentEnlargeOptions, requestsOnlyChangeWhatTheyName) {
    struct Case {
        std::string label;
        std::function<void(AgentRequest&)> edit;
        std::function<void(const AgentExportOptions&, const AgentResultRequest&)> check;
        bool planned = true; // false: accepted, but the source is excluded when it is classified
    };
    const std::vector<Case> cases{
        {"factory start", [](AgentRequest&) {},
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             EXPECT_EQ(o.sizeMode, engine::SizeMode::x2);
             EXPECT_TRUE(o.formatFollowsSource);
             EXPECT_EQ(o.method, engine::ResampleMethod::estimate);
             EXPECT_EQ(o.estimateStrength, 0.5);
             EXPECT_EQ(o.jpeg.quality, 95);
             EXPECT_EQ(o.jpeg.floor, 40);
             EXPECT_EQ(o.webp.lossyQuality, 85.0f);
             // The request named no size, method or strength, yet the echo states them: it reports
             // the settings in effect. The engine's estimate method appears there as enhance.
             EXPECT_EQ(echo.size, (AgentSize{AgentSizeMode::x2, std::nullopt, std::nullopt, std::nullopt}));
             EXPECT_EQ(echo.method, AgentMethod::enhance);
             EXPECT_EQ(echo.strength, 0.5);
             EXPECT_EQ(echo.format, AgentFormat::same);
             EXPECT_FALSE(echo.recipe.has_value());
         }},
        {"strength 0 is raised to 0.1", [](AgentRequest& r) { r.strength = 0.0; },
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             EXPECT_EQ(o.estimateStrength, 0.1);
             // The echo carries the raised value, not the 0 that was sent.
             EXPECT_EQ(echo.strength, 0.1);
         }},
        {"quality without a format", [](AgentRequest& r) { r.quality = 50; },
         [](const AgentExportOptions& o, const AgentResultRequest&) {
             // With no format named, the output follows the source, so the quality goes to both
             // JPEG and WebP. 50 is above the floor of 40, which therefore stays.
             EXPECT_EQ(o.jpeg.quality, 50);
             EXPECT_EQ(o.jpeg.floor, 40);
             EXPECT_FALSE(o.webp.lossless);
             EXPECT_EQ(o.webp.lossyQuality, 50.0f);
         }},
        {"low quality lowers the floor",
         [](AgentRequest& r) {
             r.quality = 20;
             r.format = AgentFormat::webp;
         },
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             // The floor may not exceed the quality, so 20 pulls it down from 40, even though the
             // request asks for WebP.
             EXPECT_EQ(o.jpeg.floor, 20);
             EXPECT_EQ(echo.format, AgentFormat::webp);
             EXPECT_FALSE(o.formatFollowsSource);
         }},
        {"the largest whole long edge",
         [](AgentRequest& r) {
             r.size = AgentSize{AgentSizeMode::longEdge, 1e9, std::nullopt, std::nullopt};
         },
         [](const AgentExportOptions&, const AgentResultRequest& echo) {
             EXPECT_EQ(echo.size, (AgentSize{AgentSizeMode::longEdge, 1e9, std::nullopt, std::nullopt}));
         },
         false}, // too large for any photo's pixel count: excluded when classified
        {"box",
         [](AgentRequest& r) {
             r.size = AgentSize{AgentSizeMode::box, 7.0, 1600, 900};
         },
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             EXPECT_EQ(o.sizeMode, engine::SizeMode::boundingBox);
             EXPECT_EQ(o.boxWidth, 1600);
             // The stray value of 7.0 means nothing for a box and is missing from the echo.
             EXPECT_EQ(echo.size, (AgentSize{AgentSizeMode::box, std::nullopt, 1600, 900}));
         }},
        {"saved settings", [](AgentRequest& r) { r.useAppSettings = true; },
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             EXPECT_EQ(o.sizeMode, engine::SizeMode::x4);
             EXPECT_EQ(echo.method, AgentMethod::clarity);
             // Strength belongs to the enhance method, so with the saved clarity method there is
             // none to report.
             EXPECT_FALSE(echo.strength.has_value());
             EXPECT_EQ(echo.format, AgentFormat::tiff);
         }},
        {"saved settings, format same",
         [](AgentRequest& r) {
             r.useAppSettings = true;
             r.format = AgentFormat::same;
         },
         [](const AgentExportOptions& o, const AgentResultRequest& echo) {
             EXPECT_TRUE(o.formatFollowsSource);
             // Asking for "same" sets only the flag. The saved TIFF stays in the options, and the
             // echo goes by the flag.
             EXPECT_EQ(o.format, engine::ExportFormat::tiff);
             EXPECT_EQ(echo.format, AgentFormat::same);
         }},
    };
    auto env = fixedWorld();
    env.savedOptions = savedClarityTiff;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = enlargeRequest({file("/photos/cat.jpg")});
        c.edit(request);
        const auto resolution = AgentRequestResolver::resolve(request, env);
        ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
        const auto& plan = resolution.plan();
        // The single photo ends up either in a unit or among the exclusions. The assertion also
        // guards units[0] below.
        ASSERT_EQ(plan.units.size(), c.planned ? 1u : 0u);
        ASSERT_EQ(plan.exclusions.size(), c.planned ? 0u : 1u);
        if (!c.planned) {
            // Without a unit there are no options to pass, so such a case gets default ones and
            // should check only the echo.
            c.check({}, plan.echo);
            continue;
        }
        c.check(plan.units[0].options, plan.echo);
        // No case touches these settings, so their defaults must hold for all of them.
        EXPECT_EQ(plan.units[0].templateText, "{source}_{w}x{h}");
        EXPECT_EQ(plan.ifExists, AgentIfExists::number);
        EXPECT_FALSE(plan.dryRun);
        EXPECT_TRUE(plan.notify);
        EXPECT_EQ(plan.command, AgentCommand::enlarge);
    }

    // A strength judged against the saved method, not the factory one.
    auto strength = enlargeRequest({file("/photos/cat.jpg")});
    // The environment still holds the saved clarity settings, so this flag is what makes the
    // strength below unacceptable.
    strength.useAppSettings = true;
    strength.strength = 0.7;
    const auto refused = AgentRequestResolver::resolve(strength, env);
    ASSERT_TRUE(refused.isRejected());
    EXPECT_EQ(refused.rejected().error->message, "strength applies to the enhance method only.");
}

TEST(AgentEnlargeOptions, storedSizesTooLargeToEchoStillGiveAWritableResult) {
    auto env = fixedWorld();
    env.savedOptions = [] {
        auto o = AgentRequestResolver::factoryOptions();
        o.sizeMode = engine::SizeMode::longEdge;
        // The huge size comes from the saved settings and not from the request, so the request is
        // accepted and the photo is excluded instead.
        o.sizeValue = 1e300;
        return o;
    };
    auto request = enlargeRequest({file("/photos/cat.jpg")});
    request.useAppSettings = true;
    request.dryRun = true;
    const auto resolution = AgentRequestResolver::resolve(request, env);
    ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
    EXPECT_EQ(resolution.plan().exclusions.size(), 1u); // far beyond what can be made
    // The echo includes the 1e300, so this fails if the result's writer is as strict about sizes
    // as the request's writer.
    EXPECT_NO_THROW(AgentProtocol::makeEncoder().encode(resolution.plan().dryRunResult(env.app, env.now)));
}

// Every numeric member of a request at and beyond its edges: the request is either accepted or
// refused as the request's fault, before any photo is blamed, and the refusal's document is
// always written with the values as they were sent.
TEST(AgentEnlargeOptions, hostileNumbersAreRefusedByTheRequestRulesAndEchoedAsSent) {
    const double inf = std::numeric_limits<double>::infinity();
    // The values sit on both sides of 1 and of 1e9, with fractions, 2^63, which no longer fits a
    // signed 64-bit integer, and numbers that are not finite.
    const std::vector<double> pixels{-1e300, -1,  0,           0.5,  1,    200.5,
                                     500.7,  1e9, 1e9 + 1,     1e15, 1e19, 9223372036854775808.0,
                                     1e300,  inf, std::nan("")};
    // The sum is 1.01e11, one percent above the value before it.
    const std::vector<double> percents{-1e300, 0, 1e-300, 50, 150.5, 1e11, 1e11 + 1e-2 * 1e11, 1e300, inf};
    // 4611686018427387904 is 2^62: it fits the type, but twice that value does not.
    const std::vector<std::int64_t> sides{
        std::numeric_limits<std::int64_t>::min(), -1, 0, 1, 1000000000, 1000000001, 4611686018427387904,
        std::numeric_limits<std::int64_t>::max()};
    std::vector<AgentSize> sizes;
    for (auto mode : {AgentSizeMode::longEdge, AgentSizeMode::width, AgentSizeMode::height})
        for (double v : pixels) sizes.push_back({mode, v, {}, {}});
    for (double v : percents) sizes.push_back({AgentSizeMode::percent, v, {}, {}});
    // Pairs each width with a height of 1 and with one just over the limit of 1000000000, so bad
    // widths meet both a good and a bad partner.
    for (auto w : sides)
        for (auto h : {std::int64_t{1}, std::int64_t{1000000001}}) sizes.push_back({AgentSizeMode::box, {}, w, h});

    auto env = fixedWorld();
    auto encoder = AgentProtocol::makeEncoder();
    for (const auto& size : sizes) {
        auto request = enlargeRequest({file("/photos/cat.jpg")});
        request.size = size;
        request.dryRun = true;
        // Uses the echo's writer for the label, since the request's writer throws on sizes such as
        // 1e300.
        const std::string label = encoder.encode(AgentResultRequest{AgentCommand::enlarge, size, {}, {}, {}, {}});
        SCOPED_TRACE(label);
        const auto resolution = AgentRequestResolver::resolve(request, env);
        if (resolution.isRejected()) {
            const auto& r = resolution.rejected();
            EXPECT_EQ(r.error->code, AgentErrorCode::invalidArgument);
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message begins with this text.
            EXPECT_EQ(r.error->message.rfind("size " + std::string(wireValue(size.mode)) + " needs ", 0), 0u);
            // NaN does not equal itself, so that one size cannot be compared. A box has no value
            // and is compared.
            if (!size.value || !std::isnan(*size.value))
                EXPECT_EQ(r.request.size, size) << "the echo is the request's own size";
            std::string written;
            EXPECT_NO_THROW(written = encoder.encode(r));
            // Cuts the size out of the label: the slice begins at the comma before "size" and
            // stops short of the last brace, giving for instance
            // ,"size":{"mode":"width","value":0.5}. The refused document must contain exactly that
            // text.
            EXPECT_NE(written.find(label.substr(std::string(R"({"command":"enlarge",)").size() - 1,
                                                label.size() - std::string(R"({"command":"enlarge",)").size())),
                      std::string::npos)
                << written;
            continue;
        }
        // Accepted: the planned sizes are whole pixels, and the engine never turns down the typed
        // value itself on a photo's account. (A side computed from a photo's own proportions can
        // still be too long for that photo: its exclusion then says so.)
        const auto& plan = resolution.plan();
        // The loop has nothing to check when the photo was excluded.
        for (const auto& item : plan.items()) {
            EXPECT_GE(item.width, 1);
            EXPECT_GE(item.height, 1);
        }
        for (const auto& exclusion : plan.exclusions)
            for (const char* typedRule :
                 {"must be a whole number of pixels", "must be no greater than", "Percent must be"})
                EXPECT_EQ(exclusion.message.find(typedRule), std::string::npos) << exclusion.message;
        EXPECT_NO_THROW(encoder.encode(plan.dryRunResult(env.app, env.now)));
    }
}

// A box side is read as sent: a whole number written as a float or past the 64-bit range gets the
// sentence that names the field, as 2^62 does, instead of the whole request failing to read.
TEST(AgentEnlargeOptions, boxSidesOfAnyWholeNumberGetTheSentenceThatNamesTheField) {
    // These are the values a side takes when its number lies beyond the 64-bit range.
    constexpr auto most = std::numeric_limits<std::int64_t>::max(), least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string width;
        std::optional<std::int64_t> read; // nothing: the document does not read
    };
    // Numbers past the range are clamped to the nearer end, so 2^63, 2^64 and 1e300 all read as
    // the maximum. 1600.0 is a whole number and reads as 1600, while 1.5 fails instead of being
    // rounded.
    const Case cases[] = {
        {"4611686018427387904", 4611686018427387904},
        {"1e300", most},
        {"-1e300", least},
        {"9223372036854775808", most},
        {"18446744073709551616", most},
        {"1600.0", 1600},
        {"1.5", std::nullopt},
    };
    auto env = fixedWorld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The number is pasted in as text so that its spelling reaches the parser unchanged.
        const auto json = Json::parse(R"({"mode":"box","width":)" + c.width + R"(,"height":900})");
        if (!c.read) {
            EXPECT_THROW(AgentSize::fromJson(json, "size"), AgentError);
            continue;
        }
        const auto size = AgentSize::fromJson(json, "size");
        EXPECT_EQ(size.width, c.read);
        // 1600 by 900 is a valid box, so there is no refusal to check.
        if (*c.read == 1600) continue;
        auto request = enlargeRequest({file("/photos/cat.jpg")});
        request.size = size;
        const auto resolution = AgentRequestResolver::resolve(request, env);
        ASSERT_TRUE(resolution.isRejected());
        // The height of 900 is fine, so the width alone decides the sentence: a clamped positive
        // number is over the upper limit, and a clamped negative one is below 1.
        EXPECT_EQ(resolution.rejected().error,
                  (AgentErrorInfo{AgentErrorCode::invalidArgument,
                                  *c.read > 0 ? "size box needs a width and a height of at most 1000000000."
                                              : "size box needs a width and a height of at least 1."}));
    }
}
