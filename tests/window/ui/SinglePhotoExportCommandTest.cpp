// Export Full Resolution… in the real window (offscreen), with real photos on disk and the save
// panel answered by the test: the beeps, the format that follows the source, the refusals and
// questions before the panel, the panel's name and message, the busy flag, the written file with
// its receipt and the success sheet word for word, Stop, and a failure's message.
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "engine/EngineTypes.h"
#include "engine/ai/EstimateRender.h"
#include "export/ui/ExportProgressWindow.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "preview/ui/CompareView.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptValidation.h"
#include "subject/CanvasConfirmation.h"
#include "testkit/HoldPoints.h"
#include "testkit/TestImages.h"
#include "ui/Beep.h"
#include "ui/BusyBar.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
namespace Command = SinglePhotoExportCommand;
using pelorin::ui::test::AlertAnswerer;
using pelorin::ui::test::waitFor;

// An independent tool's standard output (empty when it cannot run).
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The format a file's leading bytes say, as any reader goes by them (not by its name).
std::string formatOfBytes(const fs::path& file) {
    const std::string head = testkit::readText(file).substr(0, 12);
    if (head.rfind("\x89PNG", 0) == 0) return "png";
    if (head.rfind("\xff\xd8\xff", 0) == 0) return "jpeg";
    if (head.rfind(std::string("II*\0", 4), 0) == 0 || head.rfind(std::string("MM\0*", 4), 0) == 0) return "tiff";
    if (head.rfind("RIFF", 0) == 0 && head.size() == 12 && head.substr(8) == "WEBP") return "webp";
    return "unknown";
}

QFileDialog* visiblePanel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->isVisible()) return panel;
    return nullptr;
}

class SinglePhotoExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = h.make();
        window->show();
        pelorin::ui::test::waitShown(window.get());
        saved = Command::services();
        Command::services().beginExport = [this](auto) {
            if (busy) return false;
            busy = true;
            return true;
        };
        Command::services().endExport = [this] { busy = false; };
        Command::services().collaborators.quality = [this](const engine::PixelImage&, std::uint32_t) {
            EXPECT_FALSE(platform::isMainThread()) << "the subject check never holds up the window";
            return flags;
        };
        Command::services().collaborators.text = [this](const engine::PixelImage&, std::uint32_t, const fs::path&,
                                                        const subject::TextCheck::TextGeometry&) { return text; };
        Command::services().reveal = [this](const fs::path& p) { revealed.push_back(p); };
        pelorin::ui::beepFunction() = [this] { ++beeps; };
    }
    void TearDown() override {
        Command::services() = saved;
        pelorin::ui::beepFunction() = nullptr;
        window.reset();
    }

    // Opens a real file and decodes it with the real decoder.
    void openReal(const fs::path& path) {
        ASSERT_TRUE(waitFor([&] { return !window->sheetAttached(); }));
        window->session().open({path});
        ASSERT_FALSE(h.loads.empty());
        auto& load = h.loads.back();
        ASSERT_EQ(load.path, path);
        ASSERT_TRUE(load.completion);
        auto completion = std::move(load.completion);
        load.completion = nullptr;
        completion(TabSession::decode(path));
        ASSERT_TRUE(window->session().activeDocument() && window->session().activeDocument()->engine);
    }
    void setOptions(const std::function<void(exporting::ExportOptions&)>& change) {
        auto d = window->session().activeDocument();
        d->options.formatFollowsSource = false;
        change(d->options);
    }
    // Runs the command and, once the subject check is done, answers the panel with `name` in its
    // folder (nothing: cancels it).
    QFileDialog* exportAndAnswer(const std::optional<std::string>& name) {
        window->exportDocument();
        QFileDialog* panel = nullptr;
        if (!waitFor([&] { return (panel = visiblePanel()) != nullptr; })) return nullptr;
        panelAsks = pelorin::ui::test::asks(panel);
        panelName = panel->findChild<QLineEdit*>()->text();
        panelFilters = panel->nameFilters();
        if (name) {
            saveAs(panel, QString::fromStdString(*name));
        } else {
            panel->reject();
        }
        return panel;
    }

    testkit::TempHome home;
    testkit::TempDir photos;
    Harness h;
    std::unique_ptr<DocumentWindow> window;
    Command::Services saved;
    bool busy = false;
    int beeps = 0;
    std::optional<std::vector<subject::QualityFlags::QualityFlag>> flags;
    subject::TextCheck::TextCheckOutcome text{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
    std::vector<fs::path> revealed;
    pelorin::ui::test::ChooserAsks panelAsks;
    QString panelName;
    QStringList panelFilters;
};

TEST_F(SinglePhotoExportCommandTest, NothingToExportBeepsAndTheFormatFollowsTheSource) {
    window->exportDocument();
    EXPECT_EQ(beeps, 1);
    window->session().open({photos.path() / "loading.png"});
    window->exportDocument();
    EXPECT_EQ(beeps, 2) << "a photo still decoding";
    EXPECT_EQ(visiblePanel(), nullptr);

    const fs::path source = photos.path() / "beach.jpg";
    testkit::writeJpeg(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.formatFollowsSource = true;
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
    });
    ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
    EXPECT_EQ(panelFilters, QStringList{"JPEG image (*.jpg)"}) << "the format follows the source";
    EXPECT_EQ(panelName, "beach_80x60.jpg");
    // A short title, the sentence above the folders, in the photo's folder with the name proposed.
    EXPECT_EQ(panelAsks,
              (pelorin::ui::test::ChooserAsks{.title = "Export Full Resolution",
                                              .explanation = "Export the 80 \u00d7 60 enlargement at full resolution.",
                                              .folder = pelorin::ui::test::shownFolder(photos.path()),
                                              .name = "beach_80x60.jpg",
                                              .acceptLabel = "Save"}));
    pelorin::ui::test::settle();
    EXPECT_EQ(visiblePanel(), nullptr);
    EXPECT_FALSE(busy);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(photos.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"beach.jpg"}) << "a cancelled panel writes nothing";
}

TEST_F(SinglePhotoExportCommandTest, RefusalsAndQuestionsBeforeThePanel) {
    const fs::path wide = photos.path() / "wide.png";
    testkit::writePng(wide, {.width = 1025, .height = 750});
    openReal(wide);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::webp;
        o.sizeMode = engine::SizeMode::width;
        o.sizeValue = 16400;
    });
    {
        AlertAnswerer answerer;
        window->exportDocument();
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].text, "Can\u2019t export at this size");
        EXPECT_EQ(answerer.seen[0].informative,
                  "WebP supports at most 16,383 pixels on either side; this export is 16,400 \u00d7 12,000. Choose a "
                  "smaller size.");
        EXPECT_EQ(visiblePanel(), nullptr);
    }

    const fs::path deep = photos.path() / "deep.png";
    testkit::writePng(deep, {.width = 40, .height = 30, .depth = 16});
    openReal(deep);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::jpeg;
        o.sizeMode = engine::SizeMode::x2;
    });
    {
        AlertAnswerer answerer;
        answerer.answers = {1}; // Cancel
        window->exportDocument();
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].text, "16-bit source reduced to 8-bit for JPEG.");
        EXPECT_EQ(answerer.seen[0].informative, "JPEG stores 8-bit channels. The source file remains unchanged.");
        EXPECT_EQ(answerer.seen[0].buttons, (QStringList{"Continue", "Cancel"}));
        EXPECT_EQ(visiblePanel(), nullptr) << "Cancel ends the command";
    }
    {
        AlertAnswerer answerer; // Continue, then the quality notice
        flags = std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}};
        ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
        ASSERT_EQ(answerer.seen.size(), 2u);
        EXPECT_EQ(answerer.seen[1].text, "Possible blur or clipping");
        EXPECT_EQ(answerer.seen[1].informative,
                  "AI-assisted subject analysis. Subject detail is broadly soft. Check the source before exporting.");
        EXPECT_EQ(answerer.seen[1].buttons, QStringList{"Continue"});
        EXPECT_EQ(panelAsks.explanation, "Export the 80 \u00d7 60 enlargement at full resolution.");
        EXPECT_EQ(panelFilters, QStringList{"JPEG image (*.jpg)"});
        EXPECT_FALSE(busy) << "a cancelled panel takes no flag";
    }
}

TEST_F(SinglePhotoExportCommandTest, ThePanelSuggestsAFreeNameBesideTheSource) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 1000, .height = 750});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x4;
    });
    const struct {
        const char* existing;
        const char* suggested;
    } steps[] = {{nullptr, "beach_4000x3000.png"},
                 {"beach_4000x3000.png", "beach_4000x3000 2.png"},
                 {"beach_4000x3000 2.png", "beach_4000x3000 3.png"}};
    for (const auto& step : steps) {
        if (step.existing) testkit::writeText(photos.path() / step.existing, "taken");
        ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
        EXPECT_EQ(panelName, step.suggested);
    }
    setOptions([](auto& o) {
        o.sizeMode = engine::SizeMode::percent;
        o.sizeValue = 100;
    });
    ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
    EXPECT_EQ(panelAsks.explanation, "Convert to 1000 \u00d7 750 PNG.");
}

TEST_F(SinglePhotoExportCommandTest, ExportsWithAReceiptAndSaysSoWordForWord) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::jpeg;
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::clarity;
        o.jpeg.subsampling = engine::JPEGSubsampling::yuv420;
    });
    AlertAnswerer answerer;
    answerer.answers = {0}; // "Show in Files"
    ASSERT_NE(exportAndAnswer("beach_80x60.jpg"), nullptr);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_FALSE(busy);
    const fs::path written = photos.path() / "beach_80x60.jpg";
    ASSERT_TRUE(fs::exists(written));
    const auto receipt = nlohmann::json::parse(testkit::readText(written.string() + ".pelorinreceipt"));
    EXPECT_NO_THROW(queue::Receipt::validate(receipt));
    EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(written));
    const auto& sheet = answerer.seen[0];
    EXPECT_EQ(sheet.text, "Exported beach_80x60.jpg");
    EXPECT_EQ(sheet.informative.toStdString(),
              "Saved at full resolution (80 \u00d7 60 pixels) to " + photos.path().string() +
                  ".\nChroma subsampling written: 4:2:0\n\nA job receipt (source, settings and AI disclosure) was "
                  "saved alongside it.");
    EXPECT_EQ(sheet.buttons, (QStringList{"Show in Files", "OK"}));
    EXPECT_EQ(sheet.parent, window.get()) << "a sheet on the window";
    EXPECT_TRUE(waitFor([&] { return !revealed.empty(); }));
    EXPECT_EQ(revealed, std::vector<fs::path>{written});
    EXPECT_TRUE(window->session().activeDocument()->exportedSinceCanvas);
}

// The name typed in the save panel decides what is written, through the real panel and work: a
// format Pelorin writes, named by the extension, is what the file holds and what its receipt and
// the success sheet say; any other name gets the chosen format's extension in the panel's field
// before the panel closes, so the panel's own replace question is asked of the name written.
TEST_F(SinglePhotoExportCommandTest, TheFileIsWhatItsTypedNameSays) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    testkit::writeJpeg(photos.path() / "hubble.jpg", {.width = 40, .height = 30});
    testkit::writePng(photos.path() / "rocket.png", {.width = 40, .height = 30});
    const struct {
        const char* source;
        std::optional<engine::ExportFormat> chosen; // nothing: the format follows the source
        const char* typed;
        const char* written;
        const char* format;
    } cases[] = {
        {"hubble.jpg", std::nullopt, "hubble_2x.png", "hubble_2x.png", "png"},
        {"hubble.jpg", std::nullopt, "hubble_2x.TIFF", "hubble_2x.TIFF", "tiff"},
        {"hubble.jpg", std::nullopt, "hubble_2x.jpeg", "hubble_2x.jpeg", "jpeg"},
        {"hubble.jpg", std::nullopt, "poster", "poster.jpg", "jpeg"},
        {"hubble.jpg", std::nullopt, "poster.gif", "poster.gif.jpg", "jpeg"},
        {"rocket.png", std::nullopt, "rocket_2x.jpg", "rocket_2x.jpg", "jpeg"},
        {"rocket.png", engine::ExportFormat::webp, "rocket_2x.png", "rocket_2x.png", "png"},
        {"rocket.png", engine::ExportFormat::jpeg, "rocket_2x.webp", "rocket_2x.webp", "webp"},
        {"rocket.png", engine::ExportFormat::tiff, "v1.2", "v1.2.tif", "tiff"},
    };
    std::string opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " saved as " + c.typed);
        if (opened != c.source) openReal(photos.path() / (opened = c.source));
        setOptions([&](auto& o) {
            o.formatFollowsSource = !c.chosen;
            if (c.chosen) o.format = *c.chosen;
            o.sizeMode = engine::SizeMode::x2;
            o.method = engine::ResampleMethod::exact;
        });
        AlertAnswerer answerer;
        answerer.answers = {1}; // OK
        ASSERT_NE(exportAndAnswer(c.typed), nullptr);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }, 60000));
        EXPECT_EQ(answerer.seen[0].text.toStdString(), std::string("Exported ") + c.written)
            << answerer.seen[0].informative.toStdString();
        const fs::path output = photos.path() / c.written;
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(formatOfBytes(output), c.format);
        const auto receipt = nlohmann::json::parse(testkit::readText(output.string() + ".pelorinreceipt"));
        EXPECT_EQ(receipt.at("output").at("format"), c.format);
        EXPECT_EQ(receipt.at("output").at("filename"), c.written);
        if (std::string(c.typed) != c.written) EXPECT_FALSE(fs::exists(photos.path() / c.typed));
        ASSERT_TRUE(waitFor([&] { return !busy; }));
    }

    // The name the rule gives is taken: the panel asks before replacing it, and "No" keeps it.
    const fs::path taken = photos.path() / "poster.gif.jpg";
    const std::string before = testkit::readText(taken);
    {
        setOptions([](auto& o) {
            o.format = engine::ExportFormat::jpeg;
            o.sizeMode = engine::SizeMode::x2;
        });
        AlertAnswerer answerer;
        answerer.answers = {1}; // No
        QFileDialog* panel = exportAndAnswer("poster.gif");
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].text, "poster.gif.jpg already exists.\nDo you want to replace it?");
        pelorin::ui::test::settle();
        ASSERT_EQ(visiblePanel(), panel) << "the panel stays for another name";
        panel->reject();
        pelorin::ui::test::settle();
        EXPECT_FALSE(busy);
        EXPECT_EQ(testkit::readText(taken), before);
        EXPECT_FALSE(fs::exists(photos.path() / "poster.gif"));
    }

    // A 16-bit source typed to JPEG: the 16-bit question of that format, after the panel.
    const fs::path deep = photos.path() / "deep.png";
    testkit::writePng(deep, {.width = 40, .height = 30, .depth = 16});
    openReal(deep);
    for (const bool go : {false, true}) {
        setOptions([](auto& o) {
            o.format = engine::ExportFormat::png;
            o.sizeMode = engine::SizeMode::x2;
            o.method = engine::ResampleMethod::exact;
        });
        AlertAnswerer answerer;
        answerer.answers = {go ? 0 : 1, 1}; // Continue or Cancel; then OK
        ASSERT_NE(exportAndAnswer("deep_80x60.jpg"), nullptr);
        ASSERT_TRUE(waitFor([&] { return answerer.seen.size() >= (go ? 2u : 1u); }, 60000));
        EXPECT_EQ(answerer.seen[0].text, "16-bit source reduced to 8-bit for JPEG.");
        pelorin::ui::test::settle();
        EXPECT_FALSE(busy);
        EXPECT_EQ(fs::exists(photos.path() / "deep_80x60.jpg"), go);
        if (go) {
            EXPECT_EQ(answerer.seen[1].text, "Exported deep_80x60.jpg") << answerer.seen[1].informative.toStdString();
            EXPECT_EQ(formatOfBytes(photos.path() / "deep_80x60.jpg"), "jpeg");
        }
    }
}

// With a canvas the panel's text, its proposed name and the success sheet give the size of the
// file written, which the receipt records, not the enlargement's: an exact pad, a confirmed crop,
// a confirmed subject framing, and the crop again typed to another format (its confirmation holds).
TEST_F(SinglePhotoExportCommandTest, ACanvasNamesAndDescribesTheFileByTheSizeWritten) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    const fs::path source = photos.path() / "astronaut.png";
    testkit::writePng(source, {.width = 64, .height = 64});
    openReal(source);
    auto d = window->session().activeDocument();
    d->sourceIdentity = source.string() + "#id";
    const struct {
        const char* what;
        subject::Canvas canvas;
        std::optional<subject::Point> centre;
        const char* typed; // nothing: the name proposed
        const char* written;
        int width, height;
        const char* format;
    } cases[] = {
        {"an exact pad",
         {"exact", 320, 300, subject::Fill{"colour", "#336699"}, std::nullopt},
         std::nullopt,
         nullptr,
         "astronaut_320x300.png",
         320,
         300,
         "png"},
        {"a confirmed crop",
         {"crop", 150, 75, std::nullopt, subject::CropRect{20, 40, 150, 75}},
         std::nullopt,
         nullptr,
         "astronaut_150x75.png",
         150,
         75,
         "png"},
        {"a confirmed framing",
         {"subject_aware", 120, 80, std::nullopt, std::nullopt},
         subject::Point{100, 150},
         nullptr,
         "astronaut_120x80.png",
         120,
         80,
         "png"},
        {"the crop typed to JPEG",
         {"crop", 150, 75, std::nullopt, subject::CropRect{20, 40, 150, 75}},
         std::nullopt,
         "cropped.jpg",
         "cropped.jpg",
         150,
         75,
         "jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setOptions([](auto& o) {
            o.format = engine::ExportFormat::png;
            o.sizeMode = engine::SizeMode::x4;
            o.method = engine::ResampleMethod::exact;
        });
        d->options.canvas = c.canvas;
        const auto context = window->currentCanvasContext();
        ASSERT_TRUE(context);
        d->options.canvasConfirmation = subject::CanvasConfirmation{*context, c.centre};
        AlertAnswerer answerer;
        answerer.answers = {1}; // OK
        window->exportDocument();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = visiblePanel()) != nullptr; }));
        EXPECT_EQ(pelorin::ui::test::asks(panel).explanation, "Export the " + std::to_string(c.width) + " \u00d7 " +
                                                                  std::to_string(c.height) +
                                                                  " enlargement at full resolution.");
        const QString proposed = panel->findChild<QLineEdit*>()->text();
        if (!c.typed) EXPECT_EQ(proposed.toStdString(), c.written);
        saveAs(panel, c.typed ? QString::fromUtf8(c.typed) : proposed);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }, 60000));
        EXPECT_EQ(answerer.seen[0].text.toStdString(), std::string("Exported ") + c.written);
        EXPECT_EQ(answerer.seen[0].informative.toStdString().rfind("Saved at full resolution (" +
                                                                       std::to_string(c.width) + " \u00d7 " +
                                                                       std::to_string(c.height) + " pixels) to " +
                                                                       photos.path().string() + ".",
                                                                   0),
                  0u)
            << answerer.seen[0].informative.toStdString();
        const fs::path output = photos.path() / c.written;
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(formatOfBytes(output), c.format);
        const auto written = engine::ResampleEngine::load(output);
        EXPECT_EQ(written.image->width(), c.width);
        EXPECT_EQ(written.image->height(), c.height);
        const auto receipt = nlohmann::json::parse(testkit::readText(output.string() + ".pelorinreceipt"));
        EXPECT_EQ(receipt.at("output").at("width"), c.width);
        EXPECT_EQ(receipt.at("output").at("height"), c.height);
        EXPECT_EQ(receipt.at("canvas").at("mode"), c.canvas.mode);
        ASSERT_TRUE(waitFor([&] { return !busy; }));
    }
}

TEST_F(SinglePhotoExportCommandTest, BusyStopAndFailures) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::exact;
    });

    // Another export holds the flag: refused at once, before the save panel asks for a name.
    busy = true;
    {
        AlertAnswerer answerer;
        window->exportDocument();
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        pelorin::ui::test::settle();
        EXPECT_EQ(visiblePanel(), nullptr);
        EXPECT_EQ(answerer.seen[0].text, "An export is already running");
        EXPECT_EQ(answerer.seen[0].informative, "Wait for it to finish, then export again.");
        EXPECT_FALSE(fs::exists(photos.path() / "beach_80x60.png"));
        EXPECT_TRUE(busy); // the other export's flag is untouched
    }
    // One that starts while the panel is open: refused once the destination is chosen, nothing runs.
    busy = false;
    {
        AlertAnswerer answerer;
        window->exportDocument();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = visiblePanel()) != nullptr; })); // after the subject check
        busy = true;
        panel->selectFile(QStringLiteral("beach_80x60.png"));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].text, "An export is already running");
        EXPECT_FALSE(fs::exists(photos.path() / "beach_80x60.png"));
    }
    busy = false;

    // The source itself as destination: the panel asks before replacing, then the work refuses.
    {
        AlertAnswerer answerer;
        ASSERT_NE(exportAndAnswer("beach.png"), nullptr);
        ASSERT_TRUE(waitFor([&] {
            for (const auto& s : answerer.seen)
                if (s.text == "Export failed") return true;
            return false;
        }));
        EXPECT_EQ(answerer.seen.back().informative, "The original cannot be replaced. Choose a different output name.");
        EXPECT_FALSE(busy);
    }

    // The text check could not run: its notice once the progress sheet is gone, then the success sheet.
    text = subject::TextCheck::TextCheckOutcome::unavailable(subject::TextCheck::exportNotRead());
    {
        AlertAnswerer answerer;
        answerer.answers = {0, 1};
        ASSERT_NE(exportAndAnswer("text.png"), nullptr);
        ASSERT_TRUE(waitFor([&] { return answerer.seen.size() >= 2; }));
        EXPECT_EQ(answerer.seen[0].text, "Text check unavailable");
        EXPECT_EQ(answerer.seen[0].informative.toStdString(), subject::TextCheck::exportNotRead());
        EXPECT_FALSE(answerer.seen[0].alsoShown.contains("pelorin::exporting::ui::ExportProgressWindow"))
            << answerer.seen[0].alsoShown.join(", ").toStdString();
        EXPECT_EQ(answerer.seen[1].text, "Exported text.png");
    }

    // Stop: the sheet ends, nothing is written, no message, and the next export runs.
    const fs::path big = photos.path() / "big.png";
    testkit::writePng(big, {.width = 2000, .height = 1500});
    openReal(big);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x4;
        o.method = engine::ResampleMethod::exact;
    });
    AlertAnswerer answerer;
    {
        // Stop pressed while the photo waits to be rendered, however fast the machine renders it.
        testkit::HoldPoints rendering({"render"});
        ASSERT_NE(exportAndAnswer("big_8000x6000.png"), nullptr);
        ASSERT_TRUE(waitFor([&] { return rendering.reached("render"); }));
        exporting::ui::ExportProgressWindow* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            sheet = exportProgressSheet();
            return sheet && sheet->stopButton()->isEnabled();
        }));
        sheet->stopButton()->click();
    }
    ASSERT_TRUE(waitFor([&] { return !busy; }));
    pelorin::ui::test::settle();
    EXPECT_TRUE(answerer.seen.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(photos.path())) left.push_back(e.path().filename().string());
    for (const auto& name : left) {
        EXPECT_NE(name.rfind(".pelorin-", 0), 0u) << name;
        EXPECT_NE(name, "big_8000x6000.png");
    }
}

// The memory an export's threads leave in their arenas goes back to the system at every end of the
// command, once its work is done: a written file (not while the run still works), a failure, the
// save panel cancelled after the subject check.
TEST_F(SinglePhotoExportCommandTest, EveryEndHandsTheWorksFreeMemoryBack) {
    int handedBack = 0;
    Command::services().returnFreeMemory = [&] { ++handedBack; };
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::exact;
    });
    {
        Gate gate;
        Command::services().collaborators.beforePublish = gate.hold();
        AlertAnswerer answerer;
        answerer.answers = {1}; // OK
        ASSERT_NE(exportAndAnswer("written.png"), nullptr);
        ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
        EXPECT_EQ(handedBack, 0) << "while the run works";
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].text, "Exported written.png");
        EXPECT_EQ(handedBack, 1);
        Command::services().collaborators.beforePublish = nullptr;
    }
    {
        AlertAnswerer answerer;
        ASSERT_NE(exportAndAnswer("beach.png"), nullptr); // the source itself: the work refuses
        ASSERT_TRUE(waitFor([&] {
            for (const auto& s : answerer.seen)
                if (s.text == "Export failed") return true;
            return false;
        }));
        EXPECT_EQ(handedBack, 2);
    }
    ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
    ASSERT_TRUE(waitFor([&] { return handedBack == 3; })) << "the panel's Cancel ends the command";
    EXPECT_FALSE(busy);
}

// The progress sheet names the step in hand; Stop pressed once the rendering is done cannot stop
// the file: the sheet says the file in hand is being finished, and the end says it was exported.
// Held at its text check, the file already encoded: the bar is not full (nor busy, which is drawn
// full) and Stop is off, saying why: nothing is left to stop. Let go, the file is written.
TEST_F(SinglePhotoExportCommandTest, TheTextCheckKeepsItsPartOfTheBarAndStopSaysItStopsNothing) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::exact;
    });
    Gate gate;
    Command::services().collaborators.text = [this, hold = gate.hold()](const engine::PixelImage&, std::uint32_t,
                                                                        const fs::path&,
                                                                        const subject::TextCheck::TextGeometry&) {
        hold();
        return text;
    };
    AlertAnswerer answerer;
    answerer.answers = {1};
    ASSERT_NE(exportAndAnswer("beach_80x60.png"), nullptr);
    ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
    exporting::ui::ExportProgressWindow* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = exportProgressSheet();
        return sheet && sheet->countLabel()->text() == "Checking the text of the export\u2026";
    }));
    auto* bar = sheet->findChild<QProgressBar*>("bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 1000) << "a bar of unknown length reads as full";
    EXPECT_GT(bar->value(), 750);
    EXPECT_LT(bar->value(), 1000);
    EXPECT_FALSE(sheet->stopButton()->isEnabled());
    EXPECT_EQ(sheet->stopButton()->toolTip(), "This file is being finished; there is nothing left to stop.");
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, "Exported beach_80x60.png");
    EXPECT_TRUE(fs::exists(photos.path() / "beach_80x60.png"));
    EXPECT_FALSE(busy);
}

// The text review comes once the file is written: nothing of the photo can be lost any more, so
// its confirmed crop no longer counts as work not exported (Quit there asks nothing about it).
TEST_F(SinglePhotoExportCommandTest, AtTheTextReviewTheWrittenPhotoHasNoWorkLeft) {
    const fs::path source = photos.path() / "cb48w.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::exact;
    });
    window->session().activeDocument()->canvasConfirmed = true;
    ASSERT_EQ(window->session().unsavedDocuments().size(), 1u);
    subject::TextCheck::TextRegion changed;
    changed.text = "48";
    changed.box = {0.1, 0.1, 0.3, 0.2};
    changed.sourceBox = changed.box;
    changed.exportBox = changed.box;
    changed.isComparison = true;
    changed.sourceText = "48";
    changed.exportText = "4B";
    text = {std::vector<subject::TextCheck::TextRegion>{changed}, std::nullopt};
    std::optional<std::size_t> unsavedAtReview;
    QTimer reviewer; // the review runs its own loop
    reviewer.setInterval(10);
    QObject::connect(&reviewer, &QTimer::timeout, [&] {
        auto* review = pelorin::ui::test::visibleTopLevel<QDialog>(QStringLiteral("textReviewAlert"));
        if (!review || unsavedAtReview) return;
        unsavedAtReview = window->session().unsavedDocuments().size();
        review->findChild<QPushButton*>(QStringLiteral("acknowledge"))->click();
    });
    reviewer.start();
    AlertAnswerer answerer;
    answerer.answers = {1};
    ASSERT_NE(exportAndAnswer("cb48w_80x60.png"), nullptr);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    reviewer.stop();
    EXPECT_EQ(answerer.seen[0].text, "Exported cb48w_80x60.png");
    ASSERT_TRUE(unsavedAtReview) << "no review came";
    EXPECT_EQ(*unsavedAtReview, 0u);
}

// The subject check runs behind a sheet with a bar of unknown length and Stop, the window's loop turning all
// the while; Stop ends the export there, before any panel and without the busy flag, and the
// check's late answer is dropped. The next export checks again and reaches the panel.
TEST_F(SinglePhotoExportCommandTest, StopDuringTheSubjectCheckEndsBeforeThePanel) {
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x2;
    });
    Gate gate;
    Command::services().collaborators.quality = [hold = gate.hold()](const engine::PixelImage&, std::uint32_t) {
        hold();
        return std::optional<std::vector<subject::QualityFlags::QualityFlag>>(
            std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
    };
    AlertAnswerer answerer;
    window->exportDocument();
    exporting::ui::ExportProgressWindow* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return (sheet = pelorin::ui::test::visibleTopLevel<exporting::ui::ExportProgressWindow>("subjectCheckSheet"));
    }));
    ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
    EXPECT_EQ(sheet->parentWidget(), window.get()) << "a sheet on the window";
    EXPECT_EQ(sheet->fileLabel()->text(), "beach.png");
    EXPECT_EQ(sheet->countLabel()->text(), "Checking the subject for blur or clipping\u2026");
    // A bar of work of unknown length (never drawn full) in place of the fraction's: nothing of the
    // export is done yet, but the check is at work.
    EXPECT_TRUE(sheet->busyBar()->isVisible());
    EXPECT_FALSE(sheet->bar()->isVisible());
    EXPECT_TRUE(window->sheetAttached());
    // The window's loop turns while the check works.
    int turns = 0;
    QTimer::singleShot(0, [&] { ++turns; });
    ASSERT_TRUE(waitFor([&] { return turns > 0; }));

    sheet->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return !window->sheetAttached(); }));
    gate.release();
    pelorin::ui::test::settle();
    EXPECT_EQ(visiblePanel(), nullptr);
    EXPECT_TRUE(answerer.seen.empty()) << "the dropped check raises no alert";
    EXPECT_FALSE(busy);

    Command::services().collaborators.quality = [](const engine::PixelImage&, std::uint32_t) {
        return std::optional<std::vector<subject::QualityFlags::QualityFlag>>();
    };
    ASSERT_NE(exportAndAnswer(std::nullopt), nullptr);
}

// AVIF and HEIC where this machine's encoders write them: the file the window publishes opens in
// libheif, ImageMagick and ExifTool at the enlarged size, with its receipt.
TEST_F(SinglePhotoExportCommandTest, AVIFAndHEICOpenInIndependentTools) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    const fs::path source = photos.path() / "beach.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    openReal(source);
    const struct {
        engine::ExportFormat format;
        const char* name;
        const char* fileType; // ExifTool's
    } rows[] = {{engine::ExportFormat::avif, "beach_80x60.avif", "AVIF"},
                {engine::ExportFormat::heic, "beach_80x60.heic", "HEIC"}};
    int written = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.format.isWritable()) continue;
        setOptions([&](auto& o) {
            o.format = row.format;
            o.sizeMode = engine::SizeMode::x2;
            o.method = engine::ResampleMethod::exact;
        });
        AlertAnswerer answerer;
        answerer.answers = {1}; // OK
        ASSERT_NE(exportAndAnswer(row.name), nullptr);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }, 60000));
        EXPECT_EQ(answerer.seen[0].text.toStdString(), std::string("Exported ") + row.name);
        const fs::path output = photos.path() / row.name;
        ASSERT_TRUE(fs::exists(output));
        const auto receipt = nlohmann::json::parse(testkit::readText(output.string() + ".pelorinreceipt"));
        EXPECT_NO_THROW(queue::Receipt::validate(receipt));
        EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(output));
        EXPECT_NE(run("heif-info " + quoted(output)).find("80x60"), std::string::npos);
        EXPECT_EQ(run("identify -format '%w %h' " + quoted(output)), "80 60");
        EXPECT_EQ(run("exiftool -s3 -FileType " + quoted(output)), std::string(row.fileType) + "\n");
        ++written;
    }
    if (written == 0) GTEST_SKIP() << "this machine writes neither AVIF nor HEIC";
}

// Enhance (AI) with the real model on a small photo: the enlargement is written at its size, the
// receipt carries the estimate claim and the success sheet says the file contains estimated detail.
TEST_F(SinglePhotoExportCommandTest, EnhanceWithTheRealModelDisclosesEstimatedDetail) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "python3-skimage sample photos are not installed";
    engine::installEstimateRenderer();
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    const fs::path source = photos.path() / "coffee.png";
    testkit::writePng(source, {.width = 48, .height = 32, .from = testkit::samplePhoto("coffee")});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x4;
        o.method = engine::ResampleMethod::estimate;
    });
    AlertAnswerer answerer;
    answerer.answers = {1}; // OK
    ASSERT_NE(exportAndAnswer("coffee_192x128.png"), nullptr);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }, 300000));
    EXPECT_FALSE(busy);
    const fs::path output = photos.path() / "coffee_192x128.png";
    ASSERT_TRUE(fs::exists(output)) << answerer.seen[0].text.toStdString() << ": "
                                    << answerer.seen[0].informative.toStdString();
    EXPECT_EQ(run("identify -format '%w %h' " + quoted(output)), "192 128");
    const auto receipt = nlohmann::json::parse(testkit::readText(output.string() + ".pelorinreceipt"));
    EXPECT_NO_THROW(queue::Receipt::validate(receipt));
    EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(output));
    EXPECT_NE(receipt.dump().find("CLAIM-ESTIMATE-EXPORT"), std::string::npos);
    EXPECT_NE(receipt.dump().find("Real-ESRGAN General x4v3"), std::string::npos);
    EXPECT_NE(receipt.dump().find("realesr-general-x4v3/8dc7edb9"), std::string::npos);
    EXPECT_EQ(answerer.seen[0].text, "Exported coffee_192x128.png");
    const std::string informative = answerer.seen[0].informative.toStdString();
    EXPECT_NE(informative.find("Contains AI-estimated detail"), std::string::npos) << informative;
}

// The export held just before it publishes: closing its tab is refused while the progress sheet is
// attached; a tab closed all the same (as the window can) still gets its success sheet and its
// flag; the window itself going (the program ending) lets the work end quietly. Each way the file
// is published whole with its receipt and the busy flag comes back.
TEST_F(SinglePhotoExportCommandTest, ATabOrTheWindowGoingDuringTheExport) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    for (const bool windowGoes : {false, true}) {
        SCOPED_TRACE(windowGoes ? "the window goes" : "closing the tab");
        if (!window) {
            window = h.make();
            window->show();
            pelorin::ui::test::waitShown(window.get());
        }
        const std::string stem = windowGoes ? "window" : "tab";
        const fs::path source = photos.path() / (stem + ".png");
        testkit::writePng(source, {.width = 40, .height = 30});
        openReal(source);
        setOptions([](auto& o) {
            o.format = engine::ExportFormat::png;
            o.sizeMode = engine::SizeMode::x2;
            o.method = engine::ResampleMethod::exact;
        });
        auto document = window->session().activeDocument();
        Gate gate;
        Command::services().collaborators.beforePublish = gate.hold();
        AlertAnswerer answerer;
        answerer.answers = {1}; // OK
        ASSERT_NE(exportAndAnswer(stem + "_80x60.png"), nullptr);
        ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
        EXPECT_TRUE(busy);
        if (windowGoes) {
            window.reset();
        } else {
            window->session().requestClose(document->id);
            EXPECT_NE(window->session().tabs().document(document->id), nullptr) << "the progress sheet is attached";
            window->session().closeTab(document->id);
            EXPECT_EQ(window->session().tabs().document(document->id), nullptr);
        }
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !busy; }));
        pelorin::ui::test::settle();
        const fs::path output = photos.path() / (stem + "_80x60.png");
        ASSERT_TRUE(fs::exists(output));
        const auto receipt = nlohmann::json::parse(testkit::readText(output.string() + ".pelorinreceipt"));
        EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(output));
        EXPECT_TRUE(document->exportedSinceCanvas);
        for (const auto& e : fs::directory_iterator(photos.path()))
            EXPECT_NE(e.path().filename().string().rfind(".pelorin-", 0), 0u) << e.path();
        if (windowGoes) {
            EXPECT_TRUE(answerer.seen.empty());
        } else {
            ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
            EXPECT_EQ(answerer.seen[0].text.toStdString(), "Exported " + stem + "_80x60.png");
        }
        Command::services().collaborators.beforePublish = nullptr;
    }
}

// Stop during an Enhance (AI) rendering with the real model: pressed once the first tile has moved
// the bar, it ends the work before the bar fills (no further tile runs), with no file, no staged
// file and no message, and the next export runs.
TEST_F(SinglePhotoExportCommandTest, StopDuringEnhanceEndsBeforeTheRenderingDoes) {
    engine::installEstimateRenderer();
    const fs::path source = photos.path() / "wide.png";
    // Enough tiles (about thirty) that the render cannot finish between the first report and the
    // press of Stop, however slowly the loop turns on a loaded machine.
    testkit::writePng(source, {.width = 1600, .height = 1000});
    openReal(source);
    setOptions([](auto& o) {
        o.format = engine::ExportFormat::png;
        o.sizeMode = engine::SizeMode::x4;
        o.method = engine::ResampleMethod::estimate;
    });
    // No preview rendering of Enhance holds the model meanwhile: had it rendered first, the export
    // would wait at no progress (Stop still answers there, see EstimateEngine's own cases) and then
    // take the preview's finished result without a tile of its own.
    window->compareView()->cancelRendering();
    window->compareView()->setEngine(nullptr);
    int highest = 0, maximum = 0;
    bool stopped = false;
    QTimer stopper;
    stopper.setInterval(2);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        auto* p = exportProgressSheet();
        if (!p) return;
        highest = std::max(highest, p->bar()->value());
        maximum = p->bar()->maximum();
        if (!stopped && p->bar()->value() > p->bar()->minimum() && p->stopButton()->isEnabled()) {
            stopped = true;
            p->stopButton()->click();
        }
    });
    stopper.start();
    AlertAnswerer answerer;
    ASSERT_NE(exportAndAnswer("wide_6400x4000.png"), nullptr);
    ASSERT_TRUE(waitFor([&] { return busy; }));
    ASSERT_TRUE(waitFor([&] { return !busy; }, 600000));
    stopper.stop();
    pelorin::ui::test::settle();
    EXPECT_TRUE(stopped);
    EXPECT_LT(highest, maximum) << "the rendering did not run to its end";
    EXPECT_TRUE(answerer.seen.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(photos.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"wide.png"});

    setOptions([](auto& o) {
        o.sizeMode = engine::SizeMode::x2;
        o.method = engine::ResampleMethod::exact;
    });
    answerer.answers = {1};
    ASSERT_NE(exportAndAnswer("wide_3200x2000.png"), nullptr);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }, 60000));
    EXPECT_EQ(answerer.seen[0].text, "Exported wide_3200x2000.png");
}

} // namespace
} // namespace pelorin::window::ui::test
