/*
 * Produces the texts that tie a canvas confirmation to one image, output size and canvas setting,
 * and decides which canvas modes a batch may use. A source identity combines a file's path with a
 * hash of its content; a preview context holds such an identity next to the output size and a
 * fingerprint of the settings. Contexts match only when all four parts are equal, and staleReason
 * words the first difference. For batches, decide returns a Decision from which title and
 * explanation build their text.
 */
#include "subject/CanvasConfirmation.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "platform/Files.h"
#include "platform/Uuid.h"
#include "subject/CanvasComposer.h"

namespace pelorin::subject {

CanvasPreviewContext CanvasPreviewContext::current(std::string sourceIdentity, int outputWidth, int outputHeight,
                                                   const std::optional<Canvas>& canvas,
                                                   const std::string& formatToken) {
    return {std::move(sourceIdentity), outputWidth, outputHeight, fingerprint(canvas, formatToken)};
}

// Contexts are compared through this text, so a setting that is not written into it can change
// without making a confirmation stale. Absent parts appear as "-", and a fill without a value
// gives, for example, "transparent:-".
std::string CanvasPreviewContext::fingerprint(const std::optional<Canvas>& canvas, const std::string& formatToken) {
    if (!canvas) {
        return "none|format=" + formatToken;
    }
    std::string fill = "-";
    if (canvas->fill) {
        fill = canvas->fill->kind + ":" + canvas->fill->value.value_or("-");
    }
    std::string crop = "-";
    if (canvas->cropRect) {
        const CropRect& r = *canvas->cropRect;
        crop = std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h);
    }
    return "mode=" + canvas->mode + "|size=" + std::to_string(canvas->width) + "x" + std::to_string(canvas->height) +
           "|fill=" + fill + "|crop=" + crop + "|format=" + formatToken;
}

std::string CanvasPreviewContext::staleReason(const CanvasPreviewContext& confirmed,
                                              const CanvasPreviewContext& current) {
    if (confirmed.sourceIdentity != current.sourceIdentity) {
        return "a different image is open now";
    }
    // The image was compared first, so with the size equal too, only the fingerprint is left to
    // differ.
    if (confirmed.outputWidth == current.outputWidth && confirmed.outputHeight == current.outputHeight) {
        return "the canvas settings changed";
    }
    return "the output size changed to " + std::to_string(current.outputWidth) + "\u00D7" +
           std::to_string(current.outputHeight);
}

bool CanvasPreviewContext::requiresConfirmation(const std::optional<Canvas>& canvas) {
    return canvas && (canvas->mode == Canvas::modeCrop || canvas->mode == Canvas::modeSubjectAware);
}

namespace CanvasSourceIdentity {

namespace {
// Lets a unique_ptr own a descriptor through a heap int. The close has to come before the delete,
// since it reads that int.
struct FdClose {
    void operator()(int* fd) const noexcept {
        ::close(*fd);
        delete fd;
    }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// Hashes the file's content and returns nothing if opening, reading or setting up the digest
// fails. The owners close the descriptor and free the context on each return path.
std::optional<std::string> digest(const std::filesystem::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        return std::nullopt;
    }
    std::unique_ptr<int, FdClose> fd(new int(raw));
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    constexpr std::size_t chunk = 4 * 1024 * 1024;
    // Held on the heap because 4 MiB could exhaust a thread's stack.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk]);
    for (;;) {
        ssize_t n = ::read(*fd, buffer.get(), chunk);
        if (n < 0) {
            // A signal can interrupt a read before it delivers data; that is no file error, so the
            // read is repeated. Short reads need no special care, as only the n bytes received are
            // hashed.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer.get(), std::size_t(n));
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) {
        return std::nullopt;
    }
    // SHA-256 fills 32 bytes of the larger array, so passing len keeps the unused rest out of the
    // 64 digits.
    return platform::files::toHex(std::span<const std::uint8_t>(md.data(), len));
}
} // namespace

std::string of(const std::filesystem::path& path) {
    // Normalised as text only: "a/./b" and "a/b" give the same identity, but symbolic links are
    // not followed and a relative path stays relative.
    std::string normal = path.lexically_normal().string();
    if (auto d = digest(normal)) {
        return normal + "#" + *d;
    }
    // The fresh UUID makes two identities of an unreadable file differ, so a confirmation stored
    // with one does not match the next.
    return normal + "#unverifiable-" + platform::makeUuid();
}

} // namespace CanvasSourceIdentity

namespace BatchCanvasPolicy {

// Modes other than the two cropping ones, exact included, are allowed; the mode text is not
// validated here.
Decision decide(const std::optional<Canvas>& canvas) {
    if (!canvas) {
        return Decision::allowed();
    }
    if (canvas->mode == Canvas::modeCrop) {
        return Decision::needsPerImagePreview("crop", "Crop");
    }
    if (canvas->mode == Canvas::modeSubjectAware) {
        return Decision::needsPerImagePreview("subject_aware", CanvasComposer::suggestedFramingLabel);
    }
    return Decision::allowed();
}

// Meant for the two cropping modes: any text other than the subject-aware mode comes back as
// "Crop".
std::string label(const std::string& mode) {
    return mode == Canvas::modeSubjectAware ? CanvasComposer::suggestedFramingLabel : "Crop";
}

std::string title(const Decision& decision) {
    if (decision.kind == Decision::Kind::allowed) {
        return "";
    }
    return "\u201C" + decision.label + "\u201D can\u2019t run on a batch";
}

std::string explanation(const Decision& decision) {
    if (decision.kind == Decision::Kind::allowed) {
        return "";
    }
    return decision.label +
           " is confirmed against one image\u2019s own pixels, and Pelorin never reuses that confirmation for "
           "other images \u2014 that would be an implicit crop. Export this batch without the canvas step, or "
           "open the images one at a time and confirm each crop.";
}

const std::string& limitationNotice() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialisation thread-safe.
    static const std::string notice =
        "Crop and " + std::string(CanvasComposer::suggestedFramingLabel) +
        " are single-image steps \u2014 each one is confirmed against its own image, so batches export without "
        "them. Exact canvases and padding do run on batches.";
    return notice;
}

} // namespace BatchCanvasPolicy

} // namespace pelorin::subject
