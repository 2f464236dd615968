// Shared pieces of the request-resolution tests: small PNGs on disk (the test kit's), requests, and
// a live resolver environment with a fixed clock and date.
#pragma once
#include "agent/service/AgentRequestResolver.h"

#include "testkit/TestImages.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::agent::resolvertest {

inline const TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
inline const std::string jobID = "0F3C2B1A-9D8E-4F70-A1B2-C3D4E5F60718";
inline const AgentAppInfo app{"1.0.0", "100", "com.pelorin.app"};

using testkit::writePng;

inline AgentRequest enlargeRequest(std::vector<AgentSource> sources) {
    AgentRequest r(jobID, AgentCommand::enlarge, now);
    r.sources = std::move(sources);
    return r;
}

inline AgentSource file(const std::filesystem::path& p) { return {p.string(), AgentSourceKind::file}; }
inline AgentSource folder(const std::filesystem::path& p) { return {p.string(), AgentSourceKind::folder}; }

// The live world (real files, real probes, real folder walks) with a fixed clock and date.
inline AgentRequestResolver::Environment liveEnvironment() {
    auto env = AgentRequestResolver::Environment::live(app, now);
    env.exportDate = "20260301";
    return env;
}

// How a world of fixed paths judges a source named as a file, in the words of the live
// judgement (FolderBatchWalker::classifySelected): one of its files is what its probe says, a
// photo or no image at all (failed); any other path is gone.
inline std::function<batch::FolderBatchWalker::SourceVerdict(
    const std::filesystem::path&, const std::function<engine::SourceProbe(const std::filesystem::path&)>&)>
fixedSelection(std::set<std::string> files) {
    return [files = std::move(files)](const std::filesystem::path& p, const auto& probe) {
        using Verdict = batch::FolderBatchWalker::SourceVerdict;
        if (!files.count(p.string()))
            return Verdict{Verdict::Kind::fail, Verdict::Cause::gone,
                           "“" + p.filename().string() +
                               "” is no longer there: it was moved, renamed or deleted after it was chosen."};
        if (probe(p).notAnImage)
            return Verdict{Verdict::Kind::fail, Verdict::Cause::notAnImage,
                           "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP."};
        return Verdict{};
    };
}

// A world of fixed paths, no disk: /photos holds two 1000×750 photos and a text file, /out one
// earlier output. Documents made in it do not depend on where the test runs.
inline AgentRequestResolver::Environment fixedWorld() {
    auto env = liveEnvironment();
    const std::set<std::string> files{"/photos/cat.jpg", "/photos/dog.png", "/photos/notes.txt",
                                      "/out/dog_2000x1500.png"};
    env.classifySelected = fixedSelection(files);
    env.itemKind = [files](const std::string& p) -> std::optional<AgentSourceKind> {
        if (p == "/photos" || p == "/out") return AgentSourceKind::folder;
        if (files.count(p)) return AgentSourceKind::file;
        return std::nullopt;
    };
    env.probe = [](const std::filesystem::path& p) {
        engine::SourceProbe probe;
        if (p.extension() == ".txt") {
            probe.notAnImage = true;
            return probe;
        }
        probe.readable = probe.supportedFormat = true;
        probe.width = 1000;
        probe.height = 750;
        return probe;
    };
    env.canWriteFormat = [](engine::ExportFormat) { return true; };
    env.folderWritable = [](const std::filesystem::path&) { return true; };
    return env;
}

} // namespace pelorin::agent::resolvertest
