#pragma once

#include <QWizard>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidget;

namespace kavox {

class KavoxApp;

// How the user reaches the Internet, and the rates each kind sets (kbit/s).
struct LinkKind {
    const char* name;
    int send_kbps;
    int receive_kbps;
    const char* max_frame_rate;
};
// Modem kinds of the setup dialog, then broadband, the one preselected.
extern const LinkKind kLinkKinds[5];
inline constexpr int kBroadbandKind = 4;

// The first-start wizard: welcome, access (consent), user details, network and, when a
// capture device exists, the video source. It writes the user and rate records; finishing it
// also stores "dowiz" = 0 so it does not come back.
class TSetupWizard : public QWizard {
    Q_OBJECT
public:
    TSetupWizard(KavoxApp& app, QWidget* parent = nullptr);
    ~TSetupWizard() override;

    int link_kind() const;
    void set_link_kind(int kind);
    QLineEdit* nickname() const { return nickname_; }

    void accept() override;

private:
    KavoxApp& app_;
    QLineEdit* nickname_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* password_ = nullptr;
    QButtonGroup* link_kinds_ = nullptr;
    QCheckBox* audio_ = nullptr;
    QListWidget* devices_ = nullptr;
};

} // namespace kavox
