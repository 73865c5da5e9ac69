/*
 * Builds the modal About dialog as one vertical column. It holds the product icon drawn at 64 by
 * 64, a fixed sequence of centred plain-text lines, and an OK button that is the default and
 * accepts the dialog.
 */
#include "ui/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/tool_icons.h"

namespace kavox {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About Kavox");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel;
    picture->setPixmap(product_icon().pixmap(64, 64));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    for (const char* text :
         {"Kavox", "Version 4.90-2", "Apr30,2001", "Audio/Video/Internet Technology",
          "This software based in part on the work", "of the Independent JPEG Group",
          "Built on Qt, zlib, Crypto++, libgsm and Netpbm"}) {
        auto* label = new QLabel(text);
        // Plain text shows each line literally, so none of them is read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // accept closes the dialog with the Accepted result.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace kavox
