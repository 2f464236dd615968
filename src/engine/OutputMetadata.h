// The metadata steps of writing an output: the EXIF block that a policy keeps, the XMP packet
// filtered by the policy, and the AI-disclosure mark. Built in memory with exiv2.
// Thread-safety: every function is safe from any thread (exiv2's XMP toolkit is serialised).
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/ExportFormat.h"
#include "engine/SourceImage.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::engine::OutputMetadata {

// The IPTC Digital Source Type code that marks AI-assisted output.
inline constexpr const char* digitalSourceType =
    "http://cv.iptc.org/newscodes/digitalsourcetype/compositeWithTrainedAlgorithmicMedia";
inline constexpr const char* iptcExtensionNamespace = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";

// The four XMP namespaces that belong to EXIF: exif, aux, tiff and exifEX.
const std::set<std::string>& xmpExifFamilyNamespaces();

// The source XMP with tiff:Orientation 1 and, per policy, the EXIF-family (EXIF stripped) or
// exif:GPS* (GPS stripped) properties removed. Nothing in, nothing out; a packet that cannot be
// parsed (one with a DOCTYPE, say) is dropped: it could carry a location or an orientation
// that no filter has seen.
std::optional<std::string> resolvedXMP(const std::optional<std::string>& xmp, const ColourPolicy& policy);

// The packet with Iptc4xmpExt:DigitalSourceType set (a fresh packet when there is none or it
// cannot be parsed); nothing when the mark cannot be made.
std::optional<std::string> xmpWithDisclosure(const std::optional<std::string>& xmp);

// The EXIF block for an output of width × height: nothing when the policy strips EXIF or the
// source has none. Orientation is 1, the pixel dimensions are the output's, GPS is removed when
// the policy strips it, and the old thumbnail and the source's layout tags are dropped. A JPEG's
// block also gets the tags the EXIF standard requires of one that its source (a TIFF, a PNG) may
// lack: resolution, YCbCr positioning, and in its EXIF and GPS folders their versions.
std::optional<std::vector<std::uint8_t>> exifBlock(const SourceImage& source, const ColourPolicy& policy, int width,
                                                   int height, std::optional<ExportFormat> format = std::nullopt);

// The IPTC-IIM block to carry (passed through unchanged), if any; a block that cannot be read
// is dropped.
std::optional<std::vector<std::uint8_t>> iptcBlock(const SourceImage& source);

// The value of a simple top-level XMP property, found by namespace and name whatever prefix the
// packet uses.
std::optional<std::string> xmpValue(const std::string& packet, const std::string& namespaceURI,
                                    const std::string& property);

inline constexpr const char* exifNamespace = "http://ns.adobe.com/exif/1.0/";
inline constexpr const char* tiffNamespace = "http://ns.adobe.com/tiff/1.0/";

} // namespace pelorin::engine::OutputMetadata
