/*
 * Supplies the plumbing that a diagnostic run needs around the inference itself. Arguments are
 * turned into strings, looked up by exact match and resolved to absolute paths, and the fixture is
 * loaded as upright RGBA pixels. Results go out as JSON or PNG, each put in place only once fully
 * written, and small helpers describe the machine and the runner for those reports. The functions
 * share no state; failures in writing surface as exceptions.
 */
#include "engine/diagnostics/DiagnosticSupport.h"

#include "engine/CHandles.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateRender.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/ProcessInfo.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace pelorin::engine::diagnostics {

bool hasFlag(const std::vector<std::string>& args, const std::string& flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// An absent flag and a flag in last place both give nullopt. A caller that must tell them apart
// asks hasFlag first, as the parity mode does for --compute-units.
std::optional<std::string> flagValue(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) {
        return std::nullopt;
    }
    return *(it + 1);
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

// Uses the non-throwing overload: if the path cannot be resolved, it is returned as given.
std::filesystem::path absolutePath(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? std::filesystem::path(path) : p;
}

RgbaPixels loadUprightFixture(const std::filesystem::path& fixture) {
    SourceImage source = ResampleEngine::load(fixture);
    auto upright = ResampleEngine::applyOrientation(source.image, source.orientation);
    return toRgbaPixels(*upright);
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& value) {
    // A bare file name has no parent, so there is no folder to create.
    if (path.has_parent_path()) {
        platform::files::createDirectories(path.parent_path());
    }
    platform::files::writeAtomic(path, platform::json::write(value, {.pretty = true, .trailingNewline = true}));
}

void writePNG(const std::filesystem::path& path, const RgbaPixels& pixels) {
    // Straight alpha rows, as PNG stores them (the inverse of the mosaic's premultiplication).
    std::vector<std::uint8_t> rows(pixels.bytes.size());
    for (std::size_t i = 0; i < rows.size(); i += 4) {
        const int a = pixels.bytes[i + 3];
        for (int c = 0; c < 3; ++c) {
            const int v = pixels.bytes[i + std::size_t(c)];
            // Undoes premultiplication with rounding: v = 64 at a = 128 gives (16320 + 64) / 128 =
            // 128. Zero alpha is handled apart to avoid dividing by zero, and the cap at 255
            // catches a colour larger than its alpha.
            rows[i + std::size_t(c)] = a == 0 ? 0 : std::uint8_t(std::min(255, (v * 255 + a / 2) / a));
        }
        rows[i + 3] = std::uint8_t(a);
    }
    // The temporary file sits beside the target, as in mosaic.png.tmp, so the final move stays
    // within one folder.
    auto temp = path;
    temp += ".tmp";
    {
        // The inner block ends the file handle's life before the move below.
        CFile file(std::fopen(temp.c_str(), "wb"));
        if (!file) {
            throw EstimateError::badImage();
        }
        png::WriteStruct w;
        w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!w.png || !(w.info = png_create_info_struct(w.png))) {
            throw EstimateError::badImage();
        }
        // With no error handler of its own, libpng reports failures by jumping back here, so this
        // must be set before the first write call.
        if (setjmp(png_jmpbuf(w.png))) {
            throw EstimateError::badImage();
        }
        png_init_io(w.png, file.get());
        png_set_IHDR(w.png, w.info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w.png, w.info);
        for (int y = 0; y < pixels.height; ++y) {
            png_write_row(w.png, rows.data() + std::size_t(y) * pixels.rowBytes());
        }
        png_write_end(w.png, nullptr);
        // Flushing here brings out a late write error, such as a full disk, before the old file is
        // replaced.
        if (std::fflush(file.get()) != 0) {
            throw EstimateError::badImage();
        }
    }
    platform::files::moveReplacing(temp, path);
}

std::string osDescription() {
    std::string os = platform::process::osName();
    if (auto v = platform::process::osVersion(); !v.empty()) {
        os += " " + v;
    }
    return os + " (kernel " + platform::process::kernelRelease() + ")";
}

std::string architecture() {
#if defined(__aarch64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

// Callers merge these keys into the top level of their own report, so a key of the same name there
// would be overwritten.
nlohmann::json executionRecord(const ai::ExecutionInfo& info) {
    return {{"engine", info.engine},
            {"engine_version", info.engineVersion},
            {"isa", info.isa},
            {"threads", info.threads}};
}

} // namespace pelorin::engine::diagnostics
