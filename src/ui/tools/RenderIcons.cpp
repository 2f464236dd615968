// Renders the application mark to PNG icons in a freedesktop hicolor tree:
//   pelorin-render-icons <output folder> <size>...
#include "ui/Brand.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <size>...\n", argv[0]);
        return 64;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    // Sizes are handled one by one, so a bad or failing one ends the run with the icons before it
    // already written.
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        // "48px" is refused because parsing stops at the p. An empty argument parses as 0 and an
        // overflowing one as the largest long, so the range check refuses both.
        if (!end || *end != '\0' || size < 8 || size > 4096) {
            std::fprintf(stderr, "bad size: %s\n", argv[i]);
            return 64;
        }
        // Size 48 gives hicolor/48x48/apps under the root. mkpath also succeeds on a folder that
        // exists, so a rerun replaces the icons.
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
            return 1;
        }
        const QImage image = pelorin::ui::Brand::markImage(static_cast<qreal>(size), 1.0,
                                                           pelorin::ui::Brand::MarkGlyph::photo);
        const QString path = folder + QStringLiteral("/com.pelorin.app.png");
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
