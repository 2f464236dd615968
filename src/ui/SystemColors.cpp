/*
 * Holds a fixed table of named light and dark colour pairs, built on first use and unchanged
 * afterwards. The named accessors pick a colour by its position, while all() lists the same
 * AppColor objects with their bare names, so both ways lead to one set of colours.
 */
#include "ui/SystemColors.h"

namespace pelorin::ui {
namespace {

struct Table {
    std::vector<AppColor> colors;
    std::vector<SystemColors::Entry> entries;
};

const Table& table() {
    static const Table t = [] {
        Table out;
        // Reserved up front: entries point into colors.
        out.colors.reserve(13);
        auto add = [&](const char* member, QColor light, QColor dark) {
            out.colors.push_back(AppColors::dynamic(QStringLiteral("System.") + QLatin1String(member), light, dark));
        };
        // The order matters: the accessors below use these positions, red 0 to gray 12. A colour
        // inserted in the middle would shift the later ones, so append it and give it the next
        // index.
        add("red", QColor(255, 59, 48), QColor(255, 69, 58));
        add("orange", QColor(255, 149, 0), QColor(255, 159, 10));
        add("yellow", QColor(255, 204, 0), QColor(255, 214, 10));
        add("green", QColor(40, 205, 65), QColor(50, 215, 75));
        add("mint", QColor(0, 199, 190), QColor(102, 212, 207));
        add("teal", QColor(89, 173, 196), QColor(106, 196, 220));
        add("cyan", QColor(85, 190, 240), QColor(90, 200, 245));
        add("blue", QColor(0, 122, 255), QColor(10, 132, 255));
        add("indigo", QColor(88, 86, 214), QColor(94, 92, 230));
        add("purple", QColor(175, 82, 222), QColor(191, 90, 242));
        add("pink", QColor(255, 45, 85), QColor(255, 55, 95));
        add("brown", QColor(162, 132, 94), QColor(172, 142, 104));
        add("gray", QColor(142, 142, 147), QColor(152, 152, 157));
        // mid(7) drops the seven characters of "System.", so "System.red" becomes "red". c must be
        // a reference, because its address is stored, and must point at the element in colors.
        for (const auto& c : out.colors) out.entries.push_back({c.name().mid(7), &c});
        // A vector keeps its buffer when moved, so the pointers in entries stay valid in the
        // returned table.
        return out;
    }();
    return t;
}

const AppColor& at(std::size_t i) { return table().colors[i]; }

} // namespace

const AppColor& SystemColors::red() { return at(0); }
const AppColor& SystemColors::orange() { return at(1); }
const AppColor& SystemColors::yellow() { return at(2); }
const AppColor& SystemColors::green() { return at(3); }
const AppColor& SystemColors::mint() { return at(4); }
const AppColor& SystemColors::teal() { return at(5); }
const AppColor& SystemColors::cyan() { return at(6); }
const AppColor& SystemColors::blue() { return at(7); }
const AppColor& SystemColors::indigo() { return at(8); }
const AppColor& SystemColors::purple() { return at(9); }
const AppColor& SystemColors::pink() { return at(10); }
const AppColor& SystemColors::brown() { return at(11); }
const AppColor& SystemColors::gray() { return at(12); }

const std::vector<SystemColors::Entry>& SystemColors::all() { return table().entries; }

} // namespace pelorin::ui
