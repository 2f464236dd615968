/*
 * Checks how ModelFile turns an ncnn param/bin pair into a graph, and how it refuses pairs it
 * cannot use. The inputs come from makeTinyModel; the refusal tests make small changes to its text
 * or bytes, so they depend on the exact wording and blob numbering that generator writes.
 * replaceOnce makes the text changes, and badModelText turns a parse into a string to search: the
 * error's text, or "accepted". The last two tests go further: one finds and loads a pair on disk,
 * the other applies random edits from a fixed seed.
 */
#include "TinyModel.h"
#include "engine/ai/EstimateError.h"
#include "engine/ai/ModelGraph.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace pelorin::engine;
using namespace pelorin::engine::ai;
using pelorin::engine::ai::testing::makeTinyModel;
using pelorin::engine::ai::testing::TinySpec;

namespace {

// Changes the first match only. A fragment that is not found fails the test here, because the case
// would otherwise go on with an undamaged model.
std::string replaceOnce(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// "accepted" contains none of the fragments the tests look for, so a damaged pair that parses
// fails its case with a readable message. An exception of another type is not caught here and
// fails the test.
std::string badModelText(const std::string& param, const std::string& bin) {
    try {
        ModelFile::parse(param, bin);
    } catch (const EstimateError& e) {
        EXPECT_EQ(e.kind(), EstimateError::Kind::badModel);
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // prefix is checked in what(), the fragments later in text().
        EXPECT_EQ(std::string(e.what()).rfind("Enhance model failed: ", 0), 0u);
        return e.text();
    }
    return "accepted";
}

} // namespace

// With hidden {8, 6} the convolutions go 3→8, 8→6 and 6→48, the last being 3·4² channels for ×4.
// Only the weights change storage, so one set of expectations serves both rounds.
TEST(ModelFile, ReadsTinyModelInBothStorages) {
    for (bool half : {true, false}) {
        auto m = makeTinyModel({.hidden = {8, 6}, .half = half});
        auto g = ModelFile::parse(m.param, m.bin);
        ASSERT_EQ(g->convs.size(), 3u);
        EXPECT_EQ(g->upscale, 4);
        EXPECT_EQ(g->convs[0].inChannels, 3);
        EXPECT_EQ(g->convs[1].inChannels, 8);
        EXPECT_EQ(g->convs[2].outChannels, 48);
        EXPECT_EQ(g->convs[0].preluSlopes.size(), 8u);
        EXPECT_TRUE(g->convs[2].preluSlopes.empty());
        EXPECT_EQ(g->convs[1].weights.size(), 6u * 8 * 9);
        // Slope k is written as 0.25 + 0.1·(k % 3), so slope 1 is 0.35.
        EXPECT_FLOAT_EQ(g->convs[0].preluSlopes[1], 0.35f);
    }
}

// Each damaged file is refused with a sentence, never read past its end.
TEST(ModelFile, RefusesDamagedFiles) {
    // The default model has 8 layers and 9 blobs, and its first convolution reads "0=8 1=3 4=1 5=1
    // 6=216", where 216 = 8·3·9. The fragments replaced below must match this text; those of a
    // convolution hit conv0 first.
    auto m = makeTinyModel();
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>()> make;
        const char* expected; // a fragment of the error text
    };
    std::vector<Case> cases{
        {"wrong magic",
         [&] {
             return std::pair{replaceOnce(m.param, "7767517", "7767518"), m.bin};
         },
         "not an ncnn graph"},
        {"layer count",
         [&] {
             return std::pair{replaceOnce(m.param, "\n8 ", "\n9 "), m.bin};
         },
         "declares 9 layers"},
        {"blob count",
         [&] {
             return std::pair{replaceOnce(m.param, "\n8 9", "\n8 12"), m.bin};
         },
         "declares 12 blobs"},
        {"weight count",
         [&] {
             return std::pair{replaceOnce(m.param, "6=216", "6=215"), m.bin};
         },
         "weight count 215"},
        {"kernel 5",
         [&] {
             return std::pair{replaceOnce(m.param, "0=8 1=3", "0=8 1=5"), m.bin};
         },
         "3×3"},
        {"stride 2",
         [&] {
             return std::pair{replaceOnce(m.param, "0=8 1=3", "0=8 3=2 1=3"), m.bin};
         },
         "stride"},
        {"no padding",
         [&] {
             return std::pair{replaceOnce(m.param, "0=8 1=3 4=1", "0=8 1=3"), m.bin};
         },
         "padding"},
        {"unknown key",
         [&] {
             return std::pair{replaceOnce(m.param, "0=8 1=3", "0=8 7=1 1=3"), m.bin};
         },
         "unsupported parameter 7"},
        {"array key",
         [&] {
             return std::pair{replaceOnce(m.param, "0=8 1=3", "0=8 -23310=1,2 1=3"), m.bin};
         },
         "unsupported parameter"},
        {"bilinear residual",
         [&] {
             return std::pair{replaceOnce(m.param, "interp 1 1 b1 b7 0=1", "interp 1 1 b1 b7 0=2"), m.bin};
         },
         "nearest"},
        {"scale mismatch",
         [&] {
             // The first match is the first of Interp's two scales; the second one and the pixel
             // shuffle stay at 4.
             return std::pair{replaceOnce(m.param, "1=4.000000e+00", "1=2.000000e+00"), m.bin};
         },
         "scale"},
        {"subtraction",
         [&] {
             return std::pair{replaceOnce(m.param, "output 0=0", "output 0=1"), m.bin};
         },
         "addition"},
        {"unknown blob",
         [&] {
             return std::pair{replaceOnce(m.param, "PReLU prelu0 1 1 b3", "PReLU prelu0 1 1 zz"), m.bin};
         },
         "before it is made"},
        {"truncated weights",
         [&] {
             // The last convolution has no PReLU after it, so the four bytes cut off are conv1's
             // final bias.
             return std::pair{m.param, m.bin.substr(0, m.bin.size() - 4)};
         },
         "ends inside layer conv1"},
        {"trailing bytes",
         [&] {
             return std::pair{m.param, m.bin + std::string(4, '\0')};
         },
         "the graph needs"},
        {"empty weights",
         [&] {
             return std::pair{m.param, std::string()};
         },
         "ends inside layer conv0"},
        {"int8 storage",
         [&] {
             // The bin starts with conv0's storage tag, low byte first, so these four bytes make
             // it 0x000D4B38.
             std::string b = m.bin;
             b[0] = char(0x38);
             b[1] = char(0x4B);
             b[2] = char(0x0D);
             b[3] = 0;
             return std::pair{m.param, b};
         },
         "unsupported storage"},
        {"non-finite weight",
         [&] {
             std::string b = m.bin;
             // The first float16 weight follows the four-byte tag, low byte first; the two bytes
             // together give 0x7C00.
             b[4] = 0;
             b[5] = char(0x7c); // +inf in float16
             return std::pair{m.param, b};
         },
         "not finite"},
        {"empty file",
         [&] {
             return std::pair{std::string(), m.bin};
         },
         "not an ncnn graph"},
    };
    for (const auto& c : cases) {
        auto [param, bin] = c.make();
        auto text = badModelText(param, bin);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    }
}

TEST(ModelFile, RefusesUnsupportedGraphs) {
    // A pixel shuffle whose channels do not come to 3·r².
    auto m = makeTinyModel({.hidden = {8}, .upscale = 2});
    // The ×2 model ends in 3·2² = 12 channels, while a shuffle by 3 would need 27.
    auto text = badModelText(replaceOnce(m.param, "PixelShuffle shuffle 1 1 b5 b6 0=2",
                                         "PixelShuffle shuffle 1 1 b5 b6 0=3"),
                             m.bin);
    EXPECT_NE(text.find("3 × r²"), std::string::npos) << text;
    // An extra layer outside the chain.
    auto extra = makeTinyModel();
    // The header counts are raised along with the added line, so the refusal cannot come from a
    // count mismatch.
    std::string p = replaceOnce(extra.param, "\n8 9\n", "\n9 10\n") + "Noop stray 0 1 lonely\n";
    EXPECT_NE(badModelText(p, extra.bin), "accepted");
}

// The directory and the .bin path must both lead to the same pair, and a path that does not exist
// must throw.
TEST(ModelFile, LocatesPairs) {
    const pelorin::testkit::TempDir temp;
    const auto dir = temp.path();
    makeTinyModel().write(dir, "net");
    auto a = ModelFile::locate(dir);
    EXPECT_EQ(a.param, dir / "net.param");
    EXPECT_EQ(a.bin, dir / "net.bin");
    auto b = ModelFile::locate(dir / "net.bin");
    EXPECT_EQ(b.param, dir / "net.param");
    EXPECT_THROW(ModelFile::locate(dir / "missing.param"), EstimateError);
    EXPECT_NO_THROW(ModelFile::load(a.param, a.bin));
}

// Damaged copies of a good pair are either read or refused with a badModel sentence; nothing
// else escapes and nothing is read outside the files (the sanitizer build checks the latter).
TEST(ModelFile, SurvivesRandomDamage) {
    auto m = makeTinyModel({.hidden = {4}});
    std::mt19937 rng(42);
    for (int round = 0; round < 400; ++round) {
        std::string param = m.param, bin = m.bin;
        // Odd rounds damage the text and even rounds the weights; the other half of the pair stays
        // intact.
        std::string& target = round % 2 ? param : bin;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % target.size();
            switch (rng() % 3) {
            case 0: target[at] = char(rng()); break;
            case 1: target.erase(at, 1 + rng() % 8); break;
            // The 14 characters are those that numbers, keys and line breaks in a param file are
            // made of, so the damage often stays close to valid text. The modulo leaves out the
            // literal's terminating zero.
            default: target.insert(at, 1, "0123456789= \n-"[rng() % 14]); break;
            }
            // With an empty target the next edit would take rng() % 0.
            if (target.empty()) break;
        }
        try {
            auto g = ModelFile::parse(param, bin);
            ASSERT_FALSE(g->convs.empty());
        } catch (const EstimateError& e) {
            EXPECT_EQ(e.kind(), EstimateError::Kind::badModel);
        }
    }
}
