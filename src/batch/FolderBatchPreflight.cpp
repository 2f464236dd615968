// The folder preflight (FolderBatchWalker::runPreflight) and its exclusions list.
#include "batch/FolderBatchWalker.h"

#include "export/NamingEngine.h"

#include <algorithm>

namespace pelorin::batch {

namespace FolderBatchWalker {

namespace {

using engine::SourceProbe;

// The naming engine's first (un-numbered) output path, with {scale} empty and {date} today.
std::optional<std::string> namingEngineCandidate(const std::string& outputFolder, const std::string& templateText,
                                                 const std::string& sourcePath, int outputW, int outputH,
                                                 const std::string& methodLabel, const std::string& formatToken,
                                                 const std::optional<std::string>& sku) {
    try {
        exporting::NamingEngine::Inputs inputs;
        inputs.sourcePath = sourcePath;
        inputs.outputW = outputW;
        inputs.outputH = outputH;
        inputs.method = methodLabel;
        inputs.formatToken = formatToken;
        inputs.sku = sku;
        inputs.index = 1;
        return exporting::NamingEngine::firstCandidatePath(outputFolder, templateText, inputs).string();
    } catch (const std::exception&) {
        return std::nullopt; // no extension for the format, or an invalid template: left unchecked
    }
}

} // namespace

// Sorts the given files into queued or excluded, in input order. A file ends up in `queued`, or in
// both `details` and `exceptions`, or nowhere if it is passed over; `collisions` holds only files
// that are also queued. A path given twice is queued twice but has a single entry in `details`.
// `probe` must be callable, since the wrapper below hides an empty one from classifySource.
PreflightReport runPreflight(const std::vector<Path>& files, const std::function<SourceProbe(const Path&)>& probe,
                             const PreflightRequest& request) {
    PreflightReport report;
    // A refused folder is only recorded here; the files are still classified, so the report
    // carries both.
    if (request.outputFolder && request.writeRefusal)
        report.folderFailure = request.writeRefusal(*request.outputFolder);
    // Without any one of these four no output path can be built or looked up, and `collisions`
    // stays empty.
    const bool checkCollisions = request.outputFolder && request.templateText && request.methodLabel && request.exists;
    const FirstCandidatePath candidate = request.firstCandidatePath ? request.firstCandidatePath
                                                                    : namingEngineCandidate;
    for (const auto& passed : request.leftOut) {
        // exclusionOf reads only the kind and the reason: a skip comes out as code unreadable with
        // cause notAnImage, and the walk's sentence is kept as the message.
        report.details[passed.path] = exclusionOf(
            {SourceVerdict::Kind::skip, SourceVerdict::Cause::none, passed.reason});
        report.exceptions[passed.path] = report.details[passed.path].code;
    }
    for (const auto& file : files) {
        const std::optional<std::string> format = request.outputFormatFor
                                                      ? std::optional<std::string>(request.outputFormatFor(file))
                                                      : request.outputFormat;
        // Not a photo at all, or a header that cannot be read: said as every other road says it.
        // What holds no image and is named like no photo (notes, sidecars) is passed over without
        // a word, as every other road passes it over: neither listed nor counted.
        std::optional<SourceProbe> probed;
        // Reads the header at most once per file, and not at all when classifySource decides from
        // the file system alone, as for an empty file. The cache ignores its argument after the
        // first call, so it must stay local to one iteration.
        const auto read = [&](const Path& p) { return probed ? *probed : *(probed = probe(p)); };
        // Passing true treats the file as listed, so a link to a photo is accepted here, unlike in
        // a one-level walk.
        const auto verdict = classifySource(file, read, true);
        if (verdict.kind == SourceVerdict::Kind::passOver) continue;
        if (verdict.kind == SourceVerdict::Kind::skip || verdict.kind == SourceVerdict::Kind::fail) {
            report.details[file] = exclusionOf(verdict);
            report.exceptions[file] = report.details[file].code;
            continue;
        }
        const auto c = classifyDetailed(file, read(file), request.mode, request.value, request.boxWidth,
                                        request.boxHeight, format, request.explicit8Bit, request.method);
        if (c.exception) {
            report.exceptions[file] = c.exception->code;
            report.details[file] = *c.exception;
            continue;
        }
        report.queued.push_back(file);
        if (!checkCollisions || !format || !c.size) continue;
        const auto path = candidate(request.outputFolder->string(), *request.templateText, file.string(), c.size->width,
                                    c.size->height, *request.methodLabel, *format, request.sku);
        // A collision does not exclude the file: it stays queued and is only reported as well.
        if (path && request.exists(*path)) report.collisions.push_back(file);
    }
    return report;
}

} // namespace FolderBatchWalker

// Keeps a field on one line and in one column. The backslash is escaped too, so the result can be
// reversed: a real tab becomes \t, while a backslash followed by the letter t becomes \\t.
std::string exclusionsField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string PreflightReport::exclusionsExport() const {
    // Pointers into `details` avoid copying the messages; they hold because nothing changes the
    // map before the rows are written.
    std::vector<const std::pair<const std::filesystem::path, PreflightException>*> rows;
    rows.reserve(details.size());
    for (const auto& entry : details) rows.push_back(&entry);
    // Byte order of the paths makes the text independent of the map's own order.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->first.native() < b->first.native(); });
    std::string out = "file\tcode\tcause\texplanation\n";
    for (const auto* row : rows) {
        out += exclusionsField(row->first.native());
        out += '\t';
        out += rawValue(row->second.code);
        out += '\t';
        out += rawValue(row->second.cause);
        out += '\t';
        out += exclusionsField(row->second.message);
        out += '\n';
    }
    return out;
}

} // namespace pelorin::batch
