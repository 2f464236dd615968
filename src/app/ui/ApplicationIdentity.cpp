/*
 * Gives Qt the product's names, version, desktop id and icon, taken from platform values and the
 * drawn brand mark.
 */
#include "app/ui/ApplicationIdentity.h"

#include "platform/Product.h"
#include "platform/Version.h"
#include "ui/Brand.h"

#include <QGuiApplication>
#include <QPixmap>

namespace pelorin::app {

QIcon applicationIcon() {
    QIcon icon;
    // With a pixmap for each size, QIcon can pick a close match instead of scaling one image.
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addPixmap(QPixmap::fromImage(ui::Brand::markImage(size, 1.0)));
    return icon;
}

void applyApplicationIdentity(QGuiApplication& application) {
    const auto text = [](std::string_view view) {
        // A string_view need not end in a null, so the length is passed too.
        return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    };
    QCoreApplication::setApplicationName(text(platform::product::name));
    QCoreApplication::setOrganizationDomain(text(platform::product::makerDomain));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(platform::appVersion()));
    QGuiApplication::setDesktopFileName(text(platform::product::applicationId));
    application.setWindowIcon(applicationIcon());
}

} // namespace pelorin::app
