// Shared pieces of the two AI diagnostic modes: flag lookup, the fixture, report writing and
// the description of this machine.
#pragma once
#include "engine/ai/EstimateEngine.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine::diagnostics {

// Flags are looked up anywhere; a flag's value is the argument after its first occurrence.
bool hasFlag(const std::vector<std::string>& args, const std::string& flag);
std::optional<std::string> flagValue(const std::vector<std::string>& args, const std::string& flag);
std::vector<std::string> argumentsOf(int argc, char** argv);
// A path argument as a file path (relative paths resolve against the current folder).
std::filesystem::path absolutePath(const std::string& path);

// The fixture loaded with the engine's loader and turned upright, as the runner's pixels.
RgbaPixels loadUprightFixture(const std::filesystem::path& fixture);

// Pretty-printed with sorted keys, written atomically; missing parent folders are created.
void writeJSON(const std::filesystem::path& path, const nlohmann::json& value);
// 8-bit RGBA PNG of the runner's premultiplied pixels (stored straight, as PNG requires).
void writePNG(const std::filesystem::path& path, const RgbaPixels& pixels);

// "Debian GNU/Linux 12 (kernel 6.1.0-18-amd64)".
std::string osDescription();
// "x86_64" or "arm64": what this executable was compiled for.
std::string architecture();
// The truth about the runner behind a kernel policy, for reports.
nlohmann::json executionRecord(const ai::ExecutionInfo& info);

} // namespace pelorin::engine::diagnostics
