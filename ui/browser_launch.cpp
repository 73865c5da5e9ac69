/*
 * Opens `page` with the desktop's default handler and, if that fails, shows an error naming the
 * page followed by `purpose`.
 */
#include "ui/browser_launch.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace kavox {

void open_in_browser(QWidget* parent, const QString& page, const QString& purpose) {
    if (!QDesktopServices::openUrl(QUrl(page)))
        QMessageBox::critical(parent, "Error",
                              "Can't run your browser.Please visit " + page + purpose);
}

} // namespace kavox
