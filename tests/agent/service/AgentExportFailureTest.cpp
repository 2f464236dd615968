// The agent's view of a failed export: what the pipeline's error stands for, and the agent error
// code it becomes.
#include "agent/service/AgentExportFailure.h"

#include "export/ExportOperationLedger.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;

TEST(AgentExportFailure, ItemErrorCodes) {
    using K = engine::EngineError::Kind;
    using O = ExportFailure::Other;
    using C = AgentErrorCode;
    // These kinds map to a code whatever the disk holds. K::encode is left out because its code
    // depends on whether a file exists, which is checked further down. A failed row prints the
    // variant's index, 0 for an engine kind and 1 for one of Other, and the expected code.
    const std::pair<std::variant<K, O>, C> table[] = {
        {K::unreadable, C::unreadableSource},
        {K::multiFrame, C::unsupportedFormat},
        {K::unsupportedFormat, C::unsupportedFormat},
        {K::unsupportedDepth, C::unreadableSource},
        {K::tooLarge, C::exportFailed},
        {K::sourceTooLargeToOpen, C::exportFailed},
        {K::sourceTooLargeToEnlarge, C::exportFailed},
        {K::webPDimensionExceeded, C::exportFailed},
        {K::animatedWebP, C::unsupportedFormat},
        {K::processingFailed, C::exportFailed},
        {K::missingDisclosure, C::exportFailed},
        {K::cancelled, C::cancelled},
        {K::jpegEncode, C::exportFailed},
        {K::nameTaken, C::outputExists},
        {O::bookkeepingPending, C::internalError},
        {O::other, C::exportFailed},
    };
    for (const auto& [kind, code] : table) {
        auto info = itemError({kind, "The sentence.", std::nullopt}, fs::path("/out/a.png"));
        EXPECT_EQ(info, (AgentErrorInfo{code, "The sentence."})) << kind.index() << " " << static_cast<int>(code);
    }

    testkit::TempDir dir;
    // there.png exists and absent.png does not. An encode failure becomes outputExists when the
    // file asked about is present, and exportFailed otherwise.
    testkit::writeText(dir / "there.png", "x");
    ExportFailure encode{K::encode, "Could not write.", dir / "there.png"};
    // The planned output decides; without one, the error's own file.
    EXPECT_EQ(itemError(encode, dir / "there.png").code, C::outputExists);
    EXPECT_EQ(itemError(encode, dir / "absent.png").code, C::exportFailed);
    // No planned output, so the error's own file, there.png, is asked about and found.
    EXPECT_EQ(itemError(encode, std::nullopt).code, C::outputExists);
    // With neither path there is nothing to look for, and the code falls back to exportFailed.
    encode.file.reset();
    EXPECT_EQ(itemError(encode, std::nullopt).code, C::exportFailed);
    // An injected file test is asked instead of the disk.
    EXPECT_EQ(itemError(encode, fs::path("/nowhere"), [](const fs::path&) { return true; }).code, C::outputExists);
}

// Each error is wrapped in an exception_ptr, and ExportFailure::of() must recover its kind,
// sentence and file from that alone.
TEST(AgentExportFailure, TheErrorsOfThePipeline) {
    using K = engine::EngineError::Kind;
    using O = ExportFailure::Other;
    const auto unreadable = engine::EngineError::unreadable("/in/a.png");
    auto failure = ExportFailure::of(std::make_exception_ptr(unreadable));
    EXPECT_EQ(failure.kind, (std::variant<K, O>(K::unreadable)));
    EXPECT_EQ(failure.message, unreadable.what());
    // This error was made with a path too, but the path is not passed on as file; the encode error
    // below does pass its path on.
    EXPECT_FALSE(failure.file);

    failure = ExportFailure::of(std::make_exception_ptr(engine::EngineError::encode("/out/a.png")));
    EXPECT_EQ(failure.kind, (std::variant<K, O>(K::encode)));
    EXPECT_EQ(failure.file, fs::path("/out/a.png"));

    const exporting::ExportBookkeepingPending pending("a.png");
    failure = ExportFailure::of(std::make_exception_ptr(pending));
    EXPECT_EQ(failure.kind, (std::variant<K, O>(O::bookkeepingPending)));
    // For pending bookkeeping the sentence is the error's summaryLine(), whereas the cases around
    // it compare with the exception's own text.
    EXPECT_EQ(failure.message, pending.summaryLine());

    // An exception that is not one of the pipeline's own types still keeps its text, under the
    // kind Other::other.
    failure = ExportFailure::of(std::make_exception_ptr(std::runtime_error("The disk is full.")));
    EXPECT_EQ(failure.kind, (std::variant<K, O>(O::other)));
    EXPECT_EQ(failure.message, "The disk is full.");
}
