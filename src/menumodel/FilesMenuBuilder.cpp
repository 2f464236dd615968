/*
 * Builds the context menu's entries from the decoded menu file. Stored titles go through
 * displayTitle first and disambiguate second, so numbering works on the shortened text the user
 * sees. Both measure length through clusterBoundaries, which keeps cuts from splitting an accent
 * or emoji sequence.
 */
#include "menumodel/FilesMenuBuilder.h"
#include "menumodel/ComposedText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <map>
#include <memory>

namespace pelorin::filesmenu::FilesMenuBuilder {

namespace {

// Byte offsets of the grapheme-cluster boundaries of UTF-8 text, 0 and size() included.
std::vector<std::size_t> clusterBoundaries(std::string_view text) {
    // Text of n clusters gives n + 1 offsets, so "ab" gives 0, 1, 2 and empty text just 0;
    // characterCount relies on this.
    std::vector<std::size_t> bounds{0};
    if (text.empty()) return bounds;
    UErrorCode status = U_ZERO_ERROR;
    // UText lets ICU walk the UTF-8 in place, so the boundaries are byte offsets that substr can
    // use directly. It borrows the bytes, which must outlive it.
    std::unique_ptr<UText, decltype(&utext_close)> ut(utext_openUTF8(nullptr, text.data(),
                                                                     static_cast<int64_t>(text.size()), &status),
                                                      &utext_close);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !ut || !it) {
        // Without ICU's data every byte counts on its own; never expected on a working system.
        for (std::size_t i = 1; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    it->setText(ut.get(), status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

bool startsWithWhitespace(std::string_view cluster) {
    if (cluster.empty()) return false;
    int32_t i = 0;
    UChar32 c = 0;
    // U8_NEXT sets c negative for malformed UTF-8, which then does not count as whitespace.
    U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), i, static_cast<int32_t>(cluster.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

// The first `count` characters of the text.
std::string prefixCharacters(std::string_view text, std::size_t count) {
    const auto bounds = clusterBoundaries(text);
    // With 5 clusters there are 6 offsets: a count of 5 returns the whole text, and 4 cuts at
    // bounds[4].
    if (count + 1 >= bounds.size()) return std::string(text);
    return std::string(text.substr(0, bounds[count]));
}

} // namespace

std::size_t characterCount(std::string_view text) { return clusterBoundaries(text).size() - 1; }

std::vector<FilesMenuItemModel> build(const std::optional<FilesMenuFile>& file) {
    std::vector<FilesMenuItemModel> menu;
    for (int scale : enlargeScales) {
        menu.push_back(FilesMenuItemModel::enlarge(scale, "Enlarge " + std::to_string(scale) + "×"));
    }
    // Without a file the Enlarge entries stand alone; a file with no recipes still adds one
    // separator and the edit entry.
    if (!file) return menu;
    menu.push_back(FilesMenuItemModel::separator());
    if (!file->items.empty()) {
        std::vector<std::string> titles;
        titles.reserve(file->items.size());
        for (const auto& item : file->items) titles.push_back(displayTitle(item.title));
        const auto shown = disambiguate(titles);
        for (std::size_t i = 0; i < file->items.size(); ++i) {
            menu.push_back(FilesMenuItemModel::recipe(file->items[i].id, shown[i]));
        }
        menu.push_back(FilesMenuItemModel::separator());
    }
    menu.push_back(FilesMenuItemModel::editRecipes(std::string(editRecipesTitle)));
    return menu;
}

std::string displayTitle(std::string_view title) {
    const auto bounds = clusterBoundaries(title);
    std::string collapsed;
    std::size_t clusters = 0;
    bool pendingSpace = false;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view cluster = title.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (startsWithWhitespace(cluster)) {
            // A space is owed once text has been written and is paid by the next visible cluster,
            // so whitespace at both ends vanishes: "  a   b " becomes "a b".
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) {
            collapsed += ' ';
            ++clusters;
            pendingSpace = false;
        }
        collapsed += cluster;
        ++clusters;
    }
    if (clusters <= maxDisplayLength) return collapsed;
    // 39 clusters plus the ellipsis make 40.
    return prefixCharacters(collapsed, maxDisplayLength - 1) + "…";
}

std::vector<std::string> disambiguate(const std::vector<std::string>& titles) {
    std::vector<std::string> keys;
    keys.reserve(titles.size());
    std::map<std::string, std::size_t> total;
    // The totals must be complete before numbering starts, because the first of two equal titles
    // gets a number too: Sky, Sea, Sky becomes Sky (1), Sea, Sky (2).
    for (const auto& t : titles) {
        keys.push_back(composedForm(t));
        ++total[keys.back()];
    }
    std::map<std::string, std::size_t> seen;
    std::vector<std::string> out;
    out.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (total[keys[i]] < 2) {
            out.push_back(titles[i]);
            continue;
        }
        const std::size_t n = ++seen[keys[i]];
        const std::string suffix = " (" + std::to_string(n) + ")";
        // Signed, so a suffix longer than the limit gives a negative room instead of wrapping. For
        // " (1)" the room is 36, so a 40-character title keeps 35, then the ellipsis and the
        // suffix: 40 again.
        const long room = static_cast<long>(maxDisplayLength) - static_cast<long>(characterCount(suffix));
        const std::size_t length = characterCount(titles[i]);
        if (static_cast<long>(length) <= room) {
            out.push_back(titles[i] + suffix);
        } else if (room >= 1) {
            out.push_back(prefixCharacters(titles[i], static_cast<std::size_t>(room - 1)) + "…" + suffix);
        } else {
            out.push_back(suffix);
        }
    }
    return out;
}

} // namespace pelorin::filesmenu::FilesMenuBuilder
