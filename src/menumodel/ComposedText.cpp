/*
 * Converts UTF-8 to UTF-16 for ICU's NFC normaliser and back, returning the input unchanged when
 * an ICU step reports failure.
 */
#include "menumodel/ComposedText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace pelorin::filesmenu {

std::string composedForm(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return text;
    const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

} // namespace pelorin::filesmenu
