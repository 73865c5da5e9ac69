#pragma once

#include <QIcon>

namespace kavox {

// The tool bar's 48 x 48 pictures, drawn at start rather than shipped as files. The message
// button alternates between pictures 11 and 12 while unread messages wait.
enum class ToolPicture {
    directory,
    message = 11,
    message_lit = 12,
    hangup,
    self_view,
    chat,
    talk,
    setup,
    banner_button
};

QIcon tool_icon(ToolPicture picture);
QIcon product_icon();

} // namespace kavox
