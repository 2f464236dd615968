// Shared pieces of the request-resolution tests: small PNGs on disk, requests, and a live
// resolver environment with a fixed clock and date.
#pragma once
#include "agent/service/AgentRequestResolver.h"

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::agent::resolvertest {

inline const TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
inline const std::string jobID = "0F3C2B1A-9D8E-4F70-A1B2-C3D4E5F60718";
inline const AgentAppInfo app{"1.0.0", "100", "com.pelorin.app"};

// An 8-bit RGB PNG of the given size, mid-grey, written from its chunks with zlib's one-shot
// calls (no library handle to manage).
inline void writePng(const std::filesystem::path& path, int width, int height) {
    std::filesystem::create_directories(path.parent_path());
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0'); // filter: none
        raw.append(static_cast<std::size_t>(width) * 3, '\x80');
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("cannot compress " + path.string());
    packed.resize(packedSize);

    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
    };
    const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                               std::string{8, 2, 0, 0, 0}; // 8-bit RGB, no interlace
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header) << chunk("IDAT", packed)
        << chunk("IEND", "");
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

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

// A world of fixed paths, no disk: /photos holds two 1000×750 photos and a text file, /out one
// earlier output. Documents made in it do not depend on where the test runs.
inline AgentRequestResolver::Environment fixedWorld() {
    auto env = liveEnvironment();
    const std::set<std::string> files{"/photos/cat.jpg", "/photos/dog.png", "/photos/notes.txt",
                                      "/out/dog_2000x1500.png"};
    env.itemKind = [files](const std::string& p) -> std::optional<AgentSourceKind> {
        if (p == "/photos" || p == "/out") return AgentSourceKind::folder;
        if (files.count(p)) return AgentSourceKind::file;
        return std::nullopt;
    };
    env.probe = [](const std::filesystem::path& p) {
        finder::SourceProbe probe;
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
    return env;
}

} // namespace pelorin::agent::resolvertest
