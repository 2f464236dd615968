// The application's palette: named light/dark colour pairs resolved against the appearance.
#pragma once
#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace pelorin::ui {

enum class ColorScheme { light, dark };

// A named pair of colours; which one is drawn depends on the appearance it is drawn under.
// A fixed colour is a pair of two equal colours. Thread-safety: a plain value.
class AppColor {
public:
    AppColor(QString name, QColor light, QColor dark);
    static AppColor fixed(const QColor& color);

    const QString& name() const { return name_; }
    const QColor& light() const { return light_; }
    const QColor& dark() const { return dark_; }

    QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark_ : light_; }
    // Under the widget's own appearance (its palette), as it is drawn.
    QColor resolve(const QWidget* widget) const;
    // Under the application's current appearance.
    QColor current() const;

    friend bool operator==(const AppColor&, const AppColor&) = default;

private:
    QString name_;
    QColor light_;
    QColor dark_;
};

// Every custom view takes its colours from here rather than from literals. Each colour is made
// once, on first use, and lives for the process (thread-safe one-time initialisation).
// The appearance: the stored override when one was applied; otherwise the system's colour scheme
// where Qt reports one, else the lightness of the application palette's window colour.
struct AppColors {
    AppColors() = delete;

    // A dynamic colour under the given name (the palette's names are "Pelorin." + member).
    static AppColor dynamic(const QString& name, const QColor& light, const QColor& dark);

    static bool isDark(const QPalette& palette);
    // The widget's effective appearance: its palette (which follows the application's).
    static bool isDark(const QWidget* widget);
    static ColorScheme currentScheme();

    // Pins the application to light or dark (none: follow the system). Sets the application
    // palette, so every window and view inherits it; bound views re-apply their colours.
    static void setAppearanceOverride(std::optional<ColorScheme> scheme);
    static std::optional<ColorScheme> appearanceOverride();
    // The system's scheme where Qt itself cannot tell (the settings portal's colour-scheme on
    // Qt 6.4): without an override the application palette follows it. None: the system palette.
    static void setSystemScheme(std::optional<ColorScheme> scheme);
    // The palette used for a pinned scheme.
    static QPalette palette(ColorScheme scheme);

    static const AppColor& panel();
    static const AppColor& canvas();
    static const AppColor& statusBar();
    static const AppColor& placeholder();
    static const AppColor& filesMenuCard();
    static const AppColor& pillCard();
    static const AppColor& stripBackground();
    static const AppColor& hairline();
    static const AppColor& border();
    static const AppColor& pillBorder();
    static const AppColor& imageFrame();
    static const AppColor& stripBorder();
    static const AppColor& sectionTitle();
    static const AppColor& secondaryText();
    static const AppColor& noteText();
    static const AppColor& pillText();
    static const AppColor& bodyText();
    static const AppColor& placeholderText();
    static const AppColor& stripTitle();
    static const AppColor& stripDetail();
    static const AppColor& stripProgress();
    static const AppColor& wordmarkInk();
    static const AppColor& wordmarkTail();
    static const AppColor& accent();
    static const AppColor& track();
    static const AppColor& tabActive();
    static const AppColor& tabInactive();
    static const AppColor& tabHover();
    static const AppColor& tabText();
    static const AppColor& tabTextInactive();

    struct Entry {
        QString name; // the bare member name, e.g. "panel"
        const AppColor* color;
    };
    // The thirty colours in palette order, "panel" first and "tabTextInactive" last.
    static const std::vector<Entry>& all();
};

} // namespace pelorin::ui
