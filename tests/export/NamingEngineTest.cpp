/*
 * Checks how a naming template and the facts of one export become a file name, and which names are
 * refused. Rendering fills the tokens, and building a path adds the extension, checks the result
 * and, where asked, searches for a free name through a callback that says whether a path is taken.
 * Because that callback is passed in, most tests use invented folders such as "/out" and touch no
 * disk. Those that make folders or files work in a temporary folder. Refusals are compared by
 * their full sentence, since the user reads it.
 */
#include "export/NamingEngine.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace pelorin;
using namespace pelorin::exporting;
namespace fs = std::filesystem;

namespace {

// The base that the tests copy and change. It sets no SKU, scale or date: the first two then
// render as nothing, and the date falls back to today.
NamingEngine::Inputs photo() {
    return {.sourcePath = "/in/IMG_0001.HEIC",
            .outputW = 4032,
            .outputH = 3024,
            .method = "exact",
            .formatToken = "jpeg",
            .index = 7};
}

// Returns the refusal's text, or an empty string when nothing was thrown, so comparing with ""
// means "accepted". An exception of another type is not caught here and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const NamingError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(NamingEngine, Tokens) {
    struct Row {
        const char* templ;
        NamingEngine::Inputs in;
        const char* name;
    };
    // Gives a changed copy of the base inputs, so a row shows just the field that matters and no
    // change leaks into the next row.
    auto with = [](auto change) {
        auto in = photo();
        change(in);
        return in;
    };
    // The stem loses its last extension alone, so IMG_01.final.jpg keeps ".final". The format
    // token is turned into its usual extension or else just lowercased: "GIF" passes here and is
    // refused later, when a path is built. An empty template is likewise no error at this stage.
    const Row rows[] = {
        {"{source}_{w}x{h}", photo(), "IMG_0001_4032x3024"},
        {"{source}", with([](auto& i) { i.sourcePath = "/a/IMG_01.final.jpg"; }), "IMG_01.final"},
        {"{sku}-{index}", photo(), "-7"},
        {"{sku}", with([](auto& i) { i.sku = "SKU9"; }), "SKU9"},
        {"{method}", with([](auto& i) { i.method = "estimate"; }), "estimate"},
        {"{format}", photo(), "jpg"},
        {"{format}", with([](auto& i) { i.formatToken = "tiff"; }), "tif"},
        {"{format}", with([](auto& i) { i.formatToken = "GIF"; }), "gif"},
        {"{source}_{scale}", photo(), "IMG_0001_"},
        {"{scale}", with([](auto& i) { i.scaleFactor = 4.0; }), "4x"},
        {"{scale}", with([](auto& i) {
             // Both are set to show that an explicit label wins over the one made from the factor.
             i.scaleFactor = 4.0;
             i.scaleLabel = "big";
         }),
         "big"},
        {"{date}", with([](auto& i) { i.exportDate = "20250131"; }), "20250131"},
        {"a{n}b", photo(), "ab"},
        {"", photo(), ""},
        {"plain text", photo(), "plain text"},
    };
    // The last argument is the text for {n}. It is empty here, as for a first name without a
    // collision, so "a{n}b" gives "ab".
    for (const auto& r : rows) EXPECT_EQ(NamingEngine::renderTemplate(r.templ, r.in, ""), r.name) << r.templ;
    // The day of the run is not known in advance, so just the length of a date such as 20250131 is
    // checked.
    std::string today = NamingEngine::renderTemplate("{date}", photo(), "");
    EXPECT_EQ(today.size(), 8u);
}

TEST(NamingEngine, ScaleLabelAndDefaults) {
    EXPECT_EQ(NamingEngine::scaleLabel(4), "4x");
    EXPECT_EQ(NamingEngine::scaleLabel(2.5), "2.5x");
    // Labels are rounded to two decimals and lose trailing zeros after the point: 1.3333 gives
    // 1.33, and 0.999 rounds to 1.00, shown as 1. The zero in 10 belongs to the whole number and
    // has to stay.
    EXPECT_EQ(NamingEngine::scaleLabel(4.0 / 3.0), "1.33x");
    EXPECT_EQ(NamingEngine::scaleLabel(0.999), "1x");
    EXPECT_EQ(NamingEngine::scaleLabel(10), "10x");
    EXPECT_EQ(NamingEngine::defaultTemplate(true), "{source}_{scale}");
    EXPECT_EQ(NamingEngine::defaultTemplate(false), "{source}_{w}x{h}");
}

TEST(NamingEngine, TemplateErrors) {
    struct Row {
        const char* templ;
        const char* error;
    };
    // Token names are case-sensitive. The braces of the whole template are checked before any name
    // is looked up: "{source}{Source}{a-b}" is reported as malformed for its last token, although
    // the unknown {Source} stands before it.
    const Row rows[] = {
        {"{Source}", "Unknown template token: {Source}"},
        {"{}", "Unknown template token: {}"},
        {"{source, source}", "Malformed naming template."},
        {"{source}{a b}{Source}", "Malformed naming template."},
        {"{source}{Source}{a-b}", "Malformed naming template."},
        {"{w}{size}", "Unknown template token: {size}"},
        {"}{source}", "Malformed naming template."},
        {"{{source}}", "Malformed naming template."},
        {"{a}{", "Malformed naming template."},
        {"{source}{", "Malformed naming template."},
        {"{source}_{w}x{h}", ""},
        // Names that would leave the output folder.
        {"../{source}", "A naming template can’t contain “/”: it separates folders, so no file name can hold it."},
        {"{source}/x", "A naming template can’t contain “/”: it separates folders, so no file name can hold it."},
        {"..", "A naming template can’t start with “.”: the files it names would be hidden."},
        {".", "A naming template can’t start with “.”: the files it names would be hidden."},
    };
    for (const auto& r : rows)
        EXPECT_EQ(errorOf([&] { NamingEngine::renderTemplate(r.templ, photo(), ""); }), r.error) << r.templ;

    // Token values cannot smuggle a folder in either.
    auto in = photo();
    in.sku = "../../etc/passwd";
    EXPECT_EQ(errorOf([&] { NamingEngine::renderTemplate("{sku}", in, ""); }), "Malformed naming template.");
    // The explicit length keeps the NUL and the "b". Built from the bare literal, the string would
    // end at "a" and be accepted.
    in.sku = std::string("a\0b", 3);
    EXPECT_EQ(errorOf([&] { NamingEngine::renderTemplate("{sku}", in, ""); }), "Malformed naming template.");
    // The template is harmless here and the value makes the name start with a dot, so the refusal
    // is the general one and not the sentence about templates.
    in.sku = "..";
    EXPECT_EQ(errorOf([&] { NamingEngine::renderTemplate("{sku}", in, ""); }), "Malformed naming template.");
}

TEST(NamingEngine, Paths) {
    EXPECT_EQ(NamingEngine::firstCandidatePath("/out", "{source}_{w}x{h}", photo()),
              fs::path("/out/IMG_0001_4032x3024.jpg"));
    auto in = photo();
    // The token is matched without regard to case, and its spellings all lead to the one extension
    // ".jpg".
    for (const char* token : {"JPEG", "Jpeg", "jpg"}) {
        in.formatToken = token;
        EXPECT_EQ(NamingEngine::firstCandidatePath("/out", "{source}", in), fs::path("/out/IMG_0001.jpg"));
    }
    in.formatToken = "gif";
    EXPECT_EQ(errorOf([&] { NamingEngine::firstCandidatePath("/out", "{source}", in); }),
              "Unsupported output format: gif");
    // The format is checked before the template.
    EXPECT_EQ(errorOf([&] { NamingEngine::resolveOutputPath("/out", "{bad", in, false, [](auto&) { return false; }); }),
              "Unsupported output format: gif");
}

TEST(NamingEngine, ANameThatRendersEmptyOrHiddenIsRefusedBeforeAnythingIsMade) {
    testkit::TempDir dir;
    auto noSku = photo();
    // The rows below rely on {sku} rendering as nothing, so its absence is stated outright.
    noSku.sku.reset();
    struct Row {
        const char* templ;
        bool refused;
    };
    // What counts is the rendered name, not the template's length: "{sku}{n}" comes out empty, and
    // "{sku}.{source}" comes out as ".IMG_0001". An empty token does no harm as long as another
    // part gives the name a visible start, as in "{sku}{source}".
    const Row rows[] = {
        {"", true},
        {"{sku}", true},
        {".{source}", true},
        {"{n}", true},
        {"{sku}{n}", true},
        {".hidden", true},
        {"{sku}.{source}", true},
        {"_{source}", false},
        {"{source}.{w}", false},
        {"{sku}{source}", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.templ);
        const fs::path folder = dir / "out";
        // A template that starts with "." is refused for what it is; a name that only renders so,
        // as malformed.
        const std::string refusal = r.templ[0] == '.' ? "A naming template can’t start with “.”: the files it names "
                                                        "would be hidden."
                                                      : "Malformed naming template.";
        EXPECT_EQ(errorOf([&] { NamingEngine::firstCandidatePath(folder, r.templ, noSku); }), r.refused ? refusal : "");
        // This call is asked to create the folder, so it is the one that would leave something
        // behind if the name were checked too late.
        EXPECT_EQ(errorOf([&] {
                      NamingEngine::resolveOutputPath(folder, r.templ, noSku, true,
                                                      [](auto& p) { return fs::exists(p); });
                  }),
                  r.refused ? refusal : "");
        EXPECT_EQ(fs::exists(folder), !r.refused); // nothing was made for a refused name
        // Clears the folder an accepted row made. Left in place, it would make a later refused row
        // look as if it had created one.
        fs::remove_all(folder);
    }
}

// A hidden photo (".b.jpg") is named from its stem like any other, so its outputs are hidden too;
// a leading "." that is not the hidden source's own name is still refused.
TEST(NamingEngine, AHiddenSourceNamesItsOutputsFromItsStem) {
    // A leading dot is part of the stem and does not start an extension, so ".b.jpg" has the stem
    // ".b".
    auto hidden = photo();
    hidden.sourcePath = "/in/.b.jpg";
    auto dottedSku = photo();
    dottedSku.sku = ".x";
    struct Row {
        const char* templ;
        NamingEngine::Inputs in;
        const char* named; // empty: refused as malformed
    };
    // The dot is allowed when it comes from the source's own name, even behind an empty {sku}. In
    // "{sku}.x{w}" it comes from the template's text and in the last row from the SKU, so both are
    // refused although the names look much the same.
    const Row rows[] = {
        {"{source}_{w}x{h}", hidden, ".b_4032x3024.jpg"},
        {"{source}", hidden, ".b.jpg"},
        {"{sku}{source}-{n}", hidden, ".b-.jpg"},
        {"x{source}", hidden, "x.b.jpg"},
        {"{sku}.x{w}", hidden, ""},
        {"{sku}{source}", dottedSku, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.templ);
        fs::path named;
        const std::string error = errorOf([&] { named = NamingEngine::firstCandidatePath("/out", r.templ, r.in); });
        if (*r.named) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(named, fs::path("/out") / r.named);
        } else {
            EXPECT_EQ(error, "Malformed naming template.");
        }
    }
    // The collision search and the default name beside the source take it as well.
    const std::set<fs::path> taken = {"/out/.b_4032x3024.jpg"};
    // The number goes before the extension, and the leading dot is not mistaken for one:
    // ".b_4032x3024 2.jpg".
    EXPECT_EQ(NamingEngine::resolveOutputPath("/out", "{source}_{w}x{h}", hidden, false,
                                              [&](const fs::path& p) { return taken.count(p) > 0; }),
              fs::path("/out/.b_4032x3024 2.jpg"));
    EXPECT_EQ(NamingEngine::defaultOutputPath("/in/.b.jpg", 1200, 800, engine::ExportFormat(engine::ExportFormat::jpeg),
                                              [](const fs::path&) { return false; }),
              fs::path("/in/.b_1200x800.jpg"));
}

// Odd templates, each as it is set (validateTemplate, which every place that takes a template
// calls) and as it names a file: a character no file name should hold is refused with a sentence
// naming it; a backslash, like any other character, is used as it is; a name that cannot fit in
// a file name is refused with a sentence that says so, before anything is written.
TEST(NamingEngine, OddTemplatesAreRefusedWithTheirReasonOrUsedAsTheyAre) {
    auto in = photo(); // IMG_0001.HEIC, 4032 × 3024, jpeg
    // Chosen to sit at the limit of 255 bytes: 240 plus the 14 of "_4032x3024.jpg" is 254 and
    // fits, while "_exact" adds 6 more and makes 260. The extension is counted too, which is why
    // 300 letters are reported as 304 bytes.
    const std::string longStem(240, 's');
    struct Row {
        const char* what;
        std::string templ;
        std::string sourcePath;
        std::string refusedWhenSet; // empty: the template is valid
        std::string named;          // the file name, or the refusal when it is named
    };
    const std::string slash = "A naming template can’t contain “/”: it separates folders, so no file name can hold it.";
    const std::string hidden = "A naming template can’t start with “.”: the files it names would be hidden.";
    // The rows about length are valid when set, even the one made of literal text alone: length is
    // judged when a name is built, as it also depends on the source. In the NUL row the explicit
    // size of 5 keeps what follows the zero byte.
    const Row rows[] = {
        {"backslash", "a\\b_{w}", "/in/IMG_0001.HEIC", "", "a\\b_4032.jpg"},
        {"backslash from the source", "{source}", "/in/back\\slash.jpg", "", "back\\slash.jpg"},
        {"quotes and spaces", "“{source}” 'x' $y", "/in/IMG_0001.HEIC", "", "“IMG_0001” 'x' $y.jpg"},
        {"slash", "{source}/{w}", "/in/IMG_0001.HEIC", slash, slash},
        {"NUL", std::string("a\0{w}", 5), "/in/IMG_0001.HEIC",
         "A naming template can’t contain a NUL character: no file name can hold it.", ""},
        {"line feed", "\n", "/in/IMG_0001.HEIC",
         "A naming template can’t contain the control character line feed: it would make file names nobody can see "
         "or type.",
         ""},
        {"tab", "{source}\t{w}", "/in/IMG_0001.HEIC",
         "A naming template can’t contain the control character tab: it would make file names nobody can see or type.",
         ""},
        {"escape", "\x1b[31m{source}", "/in/IMG_0001.HEIC",
         "A naming template can’t contain the control character U+001B: it would make file names nobody can see or "
         "type.",
         ""},
        {"delete", "{source}\x7f", "/in/IMG_0001.HEIC",
         "A naming template can’t contain the control character U+007F: it would make file names nobody can see or "
         "type.",
         ""},
        {"only dots", "...", "/in/IMG_0001.HEIC", hidden, hidden},
        {"a dot first", ".{source}", "/in/IMG_0001.HEIC", hidden, hidden},
        {"dots inside", "{source}..{w}", "/in/IMG_0001.HEIC", "", "IMG_0001..4032.jpg"},
        {"a long source that still fits", "{source}_{w}x{h}", "/in/" + longStem + ".jpg", "",
         longStem + "_4032x3024.jpg"},
        {"a long source that cannot fit", "{source}_{w}x{h}_{method}", "/in/" + longStem + ".jpg", "",
         "“" + std::string(60, 's') +
             "…” is too long for a file name: it has 260 bytes, and a file name can have "
             "at most 255. Choose a shorter name or naming template."},
        {"a short source twice over", "{source}{source}", "/in/" + std::string(130, 'q') + ".jpg", "",
         "“" + std::string(60, 'q') +
             "…” is too long for a file name: it has 264 bytes, and a file name can have "
             "at most 255. Choose a shorter name or naming template."},
        {"a long literal", std::string(300, 'L'), "/in/IMG_0001.HEIC", "",
         "“" + std::string(60, 'L') +
             "…” is too long for a file name: it has 304 bytes, and a file name can have "
             "at most 255. Choose a shorter name or naming template."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(errorOf([&] { NamingEngine::validateTemplate(r.templ); }), r.refusedWhenSet);
        in.sourcePath = r.sourcePath;
        fs::path named;
        const std::string error = errorOf([&] { named = NamingEngine::firstCandidatePath("/out", r.templ, in); });
        // A template refused when set must be refused with the same sentence when it names a file,
        // and the row's last field is then not read.
        if (!r.refusedWhenSet.empty()) {
            EXPECT_EQ(error, r.refusedWhenSet);
        } else if (r.named.ends_with(".jpg")) {
            // A last field ending in ".jpg" is a file name; the refusal sentences end in a full
            // stop, so the two cannot be confused.
            EXPECT_EQ(error, "");
            EXPECT_EQ(named, fs::path("/out") / r.named);
        } else {
            EXPECT_EQ(error, r.named);
            // The collision search gives the same answer, not a file name nobody can create.
            EXPECT_EQ(errorOf([&] {
                          NamingEngine::resolveOutputPath("/out", r.templ, in, false, [](auto&) { return false; });
                      }),
                      r.named);
        }
    }
}

TEST(NamingEngine, CollisionNumbering) {
    auto in = photo();
    in.sourcePath = "/in/IMG.png";
    in.formatToken = "png";
    std::set<fs::path> taken = {"/out/IMG.png", "/out/IMG 2.png"};
    // Captures the set by reference, so assigning a new set below changes what this callback
    // answers.
    auto exists = [&](const fs::path& p) { return taken.count(p) > 0; };
    EXPECT_EQ(NamingEngine::resolveOutputPath("/out", "{source}", in, false, exists), fs::path("/out/IMG 3.png"));
    // The first name tried is "IMG-" with {n} empty. As that is taken, 2 fills the token, and no "
    // 2" is added at the end.
    taken = {"/out/IMG-.png"};
    EXPECT_EQ(NamingEngine::resolveOutputPath("/out", "{source}-{n}", in, false, exists), fs::path("/out/IMG-2.png"));
    taken = {"/out/IMG.png"};
    // The first candidate is worked out without asking what exists, so it returns the very path
    // that is taken.
    EXPECT_EQ(NamingEngine::firstCandidatePath("/out", "{source}", in), fs::path("/out/IMG.png"));

    // With every name taken, the search must end in an error and not run on. The probes are the
    // unnumbered name and then one for each number from 2 up to the limit, which makes exactly as
    // many as the limit itself.
    int probes = 0;
    try {
        NamingEngine::resolveOutputPath("/out", "{source}", in, false, [&](auto&) {
            ++probes;
            return true;
        });
        // Reached when no exception came, which would otherwise let the test pass without checking
        // the kind.
        FAIL();
    } catch (const NamingError& e) {
        EXPECT_EQ(e.kind(), NamingError::Case::noFreeName);
    }
    EXPECT_EQ(probes, NamingEngine::maximumCollisionNumber);
}

TEST(NamingEngine, DefaultOutputPathSkipsExistingFiles) {
    testkit::TempDir dir;
    auto src = dir / "IMG_1.HEIC";
    // Looks at the link itself and does not follow it, so a symbolic link whose target is gone
    // still counts as an existing file.
    auto exists = [](const fs::path& p) { return fs::exists(fs::symlink_status(p)); };
    EXPECT_EQ(NamingEngine::defaultOutputPath(src, 8000, 6000, engine::ExportFormat::jpeg, exists),
              dir / "IMG_1_8000x6000.jpg");
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the search below looks for it.
    std::ofstream(dir / "IMG_1_8000x6000.jpg") << "x";
    std::ofstream(dir / "IMG_1_8000x6000 2.jpg") << "x";
    EXPECT_EQ(NamingEngine::defaultOutputPath(src, 8000, 6000, engine::ExportFormat::jpeg, exists),
              dir / "IMG_1_8000x6000 3.jpg");
    // The same limit as every other search: a folder that is full gives up instead of probing on.
    int probes = 0;
    // The condition is true from the first call on, so it counts the probes and reports each path
    // as taken at once.
    EXPECT_THROW(NamingEngine::defaultOutputPath(src, 1, 1, engine::ExportFormat::tiff,
                                                 [&](const fs::path&) { return ++probes > 0; }),
                 NamingError);
    EXPECT_EQ(probes, NamingEngine::maximumCollisionNumber);
}

TEST(NamingEngine, CreatesTheFolderOnRequest) {
    testkit::TempDir dir;
    // Neither "a" nor "b" exists yet, so the whole chain of folders has to be made, not just the
    // last one.
    fs::path folder = dir / "a" / "b";
    auto path = NamingEngine::resolveOutputPath(folder, "{source}", photo(), true,
                                                [](const fs::path& p) { return fs::exists(p); });
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(path, folder / "IMG_0001.jpg");
}
