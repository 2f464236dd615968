/*
 * Holds the named light and dark color pairs of the interface and decides which scheme applies. An
 * AppColor resolves by the palette of a given widget, or by currentScheme() when there is none. An
 * explicit override or a scheme reported by the desktop is stored under a mutex and then applied
 * as the application's palette, so widgets and named colors follow the same choice. The accessors
 * at the end read a table built once, by position, so their indices must match the order in which
 * it is filled.
 */
#include "ui/AppColors.h"

#include "ui/Brand.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

#include <mutex>

namespace pelorin::ui {

AppColor::AppColor(QString name, QColor light, QColor dark)
    : name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark)) {}

// The same color in both schemes, named by its #AARRGGBB value.
AppColor AppColor::fixed(const QColor& color) { return AppColor(color.name(QColor::HexArgb), color, color); }

// A widget's own palette decides, so a widget with a palette unlike the application's gets
// matching colors.
QColor AppColor::resolve(const QWidget* widget) const {
    return widget ? resolve(AppColors::isDark(widget) ? ColorScheme::dark : ColorScheme::light) : current();
}

QColor AppColor::current() const { return resolve(AppColors::currentScheme()); }

AppColor AppColors::dynamic(const QString& name, const QColor& light, const QColor& dark) {
    return AppColor(name, light, dark);
}

namespace {

// Guards the two schemes below, and is held only while they are read or written.
std::mutex overrideMutex;
std::optional<ColorScheme> overrideScheme;
std::optional<ColorScheme> systemScheme; // reported by the desktop where Qt has no hint
std::optional<QPalette> systemPalette;   // the palette before the first override, to go back to

QColor grey(double white, double alpha = 1.0) { return QColor::fromRgbF(white, white, white, alpha); }
QColor whiteAlpha(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor blackAlpha(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

// The entries point at elements of colors, so colors must not grow once they are made.
struct Palette {
    std::vector<AppColor> colors;
    std::vector<AppColors::Entry> entries;
};

// Built on the first call and unchanged afterwards, so references into it stay valid.
const Palette& paletteTable() {
    static const Palette p = [] {
        Palette out;
        auto add = [&](const char* member, QColor light, QColor dark) {
            out.colors.push_back(AppColors::dynamic(QStringLiteral("Pelorin.") + QLatin1String(member), light, dark));
        };
        // The order is the index used by the accessors below: panel is 0, canvas 1, up to
        // tabTextInactive at 29. Inserting or moving a line shifts every accessor after it, so a
        // new color is simplest to add at the end.
        add("panel", grey(0.925), grey(0.19));
        add("canvas", grey(0.902), grey(0.15));
        add("statusBar", grey(0.94), grey(0.17));
        add("placeholder", grey(0.92), grey(0.20));
        add("filesMenuCard", whiteAlpha(0.5), whiteAlpha(0.1));
        add("pillCard", whiteAlpha(0.94), grey(0.16, 0.94));
        add("stripBackground", QColor(255, 255, 255), grey(0.18));
        add("hairline", blackAlpha(0.10), whiteAlpha(0.12));
        add("border", blackAlpha(0.08), whiteAlpha(0.12));
        add("pillBorder", blackAlpha(0.09), whiteAlpha(0.14));
        add("imageFrame", blackAlpha(0.08), whiteAlpha(0.14));
        add("stripBorder", QColor(0xD9, 0xDC, 0xE3), QColor(0x3A, 0x3D, 0x45));
        add("sectionTitle", grey(0.40), grey(0.62));
        add("secondaryText", blackAlpha(0.50), whiteAlpha(0.60));
        add("noteText", blackAlpha(0.55), whiteAlpha(0.62));
        add("pillText", grey(0.34), grey(0.78));
        add("bodyText", grey(0.27), grey(0.82));
        add("placeholderText", grey(1.0 / 3.0), grey(0.70));
        add("stripTitle", grey(0.10), grey(0.95));
        add("stripDetail", grey(0.10, 0.55), grey(0.95, 0.62));
        add("stripProgress", grey(0.10, 0.75), grey(0.95, 0.80));
        add("wordmarkInk", Brand::ink(), Brand::cream());
        add("wordmarkTail", Brand::rust(), Brand::tangerine());
        add("accent", QColor(0x1F, 0x5B, 0xE6), QColor(0x5E, 0x8C, 0xF5));
        add("track", QColor(0xDB, 0xE5, 0xFB), QColor(0x2A, 0x35, 0x50));
        add("tabActive", grey(0.96), grey(0.26));
        add("tabInactive", grey(0.84), grey(0.15));
        add("tabHover", grey(0.90), grey(0.20));
        add("tabText", grey(0.12), grey(0.95));
        add("tabTextInactive", grey(0.34), grey(0.70));
        // Runs after the last add(), since a growing vector would move its elements and leave
        // these pointers dangling. Returning the table keeps the vector's storage in place. mid(8)
        // drops the "Pelorin." prefix, so "Pelorin.panel" is listed as "panel".
        for (const auto& c : out.colors) out.entries.push_back({c.name().mid(8), &c});
        return out;
    }();
    return p;
}

const AppColor& at(std::size_t i) { return paletteTable().colors[i]; }

} // namespace

// Lightness runs from 0 to 255. The two palettes built below fall clearly on either side of 128:
// the light window 0xEFEFEF has 239, the dark one 0x2B2B2D has 44.
bool AppColors::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

bool AppColors::isDark(const QWidget* widget) {
    return widget ? isDark(widget->palette()) : currentScheme() == ColorScheme::dark;
}

// The first source with an answer wins: the override, the desktop's reported scheme, Qt's own
// hint, then the lightness of the application's palette. The lock is released before Qt is asked.
ColorScheme AppColors::currentScheme() {
    {
        std::lock_guard lock(overrideMutex);
        if (overrideScheme) return *overrideScheme;
        if (systemScheme) return *systemScheme;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (auto* hints = QGuiApplication::styleHints()) {
        if (hints->colorScheme() == Qt::ColorScheme::Dark) return ColorScheme::dark;
        // An unknown scheme matches neither test and falls through to the palette.
        if (hints->colorScheme() == Qt::ColorScheme::Light) return ColorScheme::light;
    }
#endif
    // Without a GUI application there is no palette to judge by, so the answer is light.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return isDark(QGuiApplication::palette()) ? ColorScheme::dark : ColorScheme::light;
    return ColorScheme::light;
}

std::optional<ColorScheme> AppColors::appearanceOverride() {
    std::lock_guard lock(overrideMutex);
    return overrideScheme;
}

QPalette AppColors::palette(ColorScheme scheme) {
    QPalette p;
    if (scheme == ColorScheme::light) {
        const QColor window(0xEF, 0xEF, 0xEF), text(0x1D, 0x1D, 0x1F), base(0xFF, 0xFF, 0xFF);
        // The constructor takes window text, button, light, dark, mid, text, bright text, base and
        // window, in that order. The window color passed for the button is replaced further down.
        p = QPalette(text, window, QColor(0xFF, 0xFF, 0xFF), QColor(0xA0, 0xA0, 0xA0), QColor(0xC0, 0xC0, 0xC0), text,
                     QColor(0xFF, 0xFF, 0xFF), base, window);
        p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
        p.setColor(QPalette::Button, QColor(0xFA, 0xFA, 0xFA));
        p.setColor(QPalette::ButtonText, text);
        // Same value as the light "accent" in the table; the dark palette's highlight likewise
        // matches the dark accent. Change them together.
        p.setColor(QPalette::Highlight, QColor(0x1F, 0x5B, 0xE6));
        p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::Link, QColor(0x1F, 0x5B, 0xE6));
        p.setColor(QPalette::PlaceholderText, blackAlpha(0.5));
        p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
        p.setColor(QPalette::ToolTipText, text);
        // Without these a disabled button reads exactly like an enabled one.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0xA0, 0xA0, 0xA0));
        // A disabled slider's filled track (and a disabled selection) in grey, not the accent.
        p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xC4, 0xC4, 0xC8));
    } else {
        const QColor window(0x2B, 0x2B, 0x2D), text(0xF2, 0xF2, 0xF2), base(0x1E, 0x1E, 0x20);
        p = QPalette(text, window, QColor(0x48, 0x48, 0x4C), QColor(0x14, 0x14, 0x16), QColor(0x3A, 0x3A, 0x3C), text,
                     QColor(0xFF, 0xFF, 0xFF), base, window);
        p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x35));
        p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3D));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Highlight, QColor(0x5E, 0x8C, 0xF5));
        p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::Link, QColor(0x6E, 0x9B, 0xFF));
        p.setColor(QPalette::PlaceholderText, whiteAlpha(0.6));
        p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3C));
        p.setColor(QPalette::ToolTipText, text);
        // As in the light palette, disabled text and highlight get greys of their own, which have
        // to be set after the colors for all groups or those would overwrite them.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x5A, 0x5A, 0x5E));
    }
    return p;
}

namespace {

// Brings the application's palette in line with the stored schemes; both setters call it after
// every change.
void applyPalette() {
    // Widget palettes need a QApplication. A scheme set before one exists is stored but not
    // applied here, though currentScheme() already reports it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    std::optional<ColorScheme> pinned;
    {
        std::lock_guard lock(overrideMutex);
        // Copied out so the lock is free before setPalette, which notifies widgets: a handler that
        // asks for currentScheme() would otherwise block on the same mutex.
        pinned = overrideScheme ? overrideScheme : systemScheme;
    }
    // Taken once, before the first setPalette here, so it is not one of the palettes built above.
    if (!systemPalette) systemPalette = QApplication::palette();
    // Always assigned, so a vanished override returns to the system's palette.
    QApplication::setPalette(pinned ? AppColors::palette(*pinned) : *systemPalette);
}

} // namespace

// An empty scheme removes the override: the desktop's scheme applies again if one was reported,
// otherwise the remembered system palette.
void AppColors::setAppearanceOverride(std::optional<ColorScheme> scheme) {
    {
        std::lock_guard lock(overrideMutex);
        overrideScheme = scheme;
    }
    applyPalette();
}

// While an override is set this changes nothing visible, but the value is kept and takes over once
// the override is removed.
void AppColors::setSystemScheme(std::optional<ColorScheme> scheme) {
    {
        std::lock_guard lock(overrideMutex);
        systemScheme = scheme;
    }
    applyPalette();
}

// Each index is the position of the matching add() call in paletteTable().
const AppColor& AppColors::panel() { return at(0); }
const AppColor& AppColors::canvas() { return at(1); }
const AppColor& AppColors::statusBar() { return at(2); }
const AppColor& AppColors::placeholder() { return at(3); }
const AppColor& AppColors::filesMenuCard() { return at(4); }
const AppColor& AppColors::pillCard() { return at(5); }
const AppColor& AppColors::stripBackground() { return at(6); }
const AppColor& AppColors::hairline() { return at(7); }
const AppColor& AppColors::border() { return at(8); }
const AppColor& AppColors::pillBorder() { return at(9); }
const AppColor& AppColors::imageFrame() { return at(10); }
const AppColor& AppColors::stripBorder() { return at(11); }
const AppColor& AppColors::sectionTitle() { return at(12); }
const AppColor& AppColors::secondaryText() { return at(13); }
const AppColor& AppColors::noteText() { return at(14); }
const AppColor& AppColors::pillText() { return at(15); }
const AppColor& AppColors::bodyText() { return at(16); }
const AppColor& AppColors::placeholderText() { return at(17); }
const AppColor& AppColors::stripTitle() { return at(18); }
const AppColor& AppColors::stripDetail() { return at(19); }
const AppColor& AppColors::stripProgress() { return at(20); }
const AppColor& AppColors::wordmarkInk() { return at(21); }
const AppColor& AppColors::wordmarkTail() { return at(22); }
const AppColor& AppColors::accent() { return at(23); }
const AppColor& AppColors::track() { return at(24); }
const AppColor& AppColors::tabActive() { return at(25); }
const AppColor& AppColors::tabInactive() { return at(26); }
const AppColor& AppColors::tabHover() { return at(27); }
const AppColor& AppColors::tabText() { return at(28); }
const AppColor& AppColors::tabTextInactive() { return at(29); }

// Every named color in table order, for callers that walk through them all; the pointers lead into
// the same table the accessors use.
const std::vector<AppColors::Entry>& AppColors::all() { return paletteTable().entries; }

} // namespace pelorin::ui
