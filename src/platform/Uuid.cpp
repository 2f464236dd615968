/*
 * Makes and checks UUID text in one form: upper-case hex with hyphens at offsets 8, 13, 18 and 23.
 * The parser checks the shape alone, so it accepts any version or variant digit.
 */
#include "platform/Uuid.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>

namespace pelorin::platform {

std::string makeUuid() {
    std::uint8_t b[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so each round continues where the last one
    // stopped.
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) throw std::runtime_error("getrandom failed");
        got += static_cast<std::size_t>(n);
    }
    // The high four bits of byte 6 become 4 and the top two of byte 8 become binary 10: 3F turns
    // into 4F there, and FF into BF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<std::string> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (out[i] != '-') return std::nullopt;
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
    }
    return out;
}

} // namespace pelorin::platform
