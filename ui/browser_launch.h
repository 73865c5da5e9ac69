#pragma once

#include <QString>

class QWidget;

namespace kavox {

// Opens `page` in the user's browser; when none can be started, a box titled "Error" asks
// the user to visit the page, with `purpose` (" for online help.") after its address.
void open_in_browser(QWidget* parent, const QString& page, const QString& purpose);

} // namespace kavox
