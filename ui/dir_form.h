#pragma once

#include <QWidget>
#include <string>

class QAction;
class QLabel;
class QTreeWidget;

namespace kavox {

class DirectoryList;

// The directory window as far as the main window needs it: who is online, a call to the
// one picked, Refresh, and its own "Do Not Disturb" item.
class TDirForm : public QWidget {
    Q_OBJECT
public:
    explicit TDirForm(QWidget* parent = nullptr);
    ~TDirForm() override;

    // "IP:PORT" of the directory server the first tick connects to.
    void set_server(const std::string& server) { server_ = server; }
    void connect_to_server();
    void refresh();
    void show_list(const DirectoryList& list);
    // Places a call to the selected user; false when nobody with an address is selected.
    bool call_selected();
    // Calls the user of that nickname as soon as a list shows one (once).
    void call_when_listed(const std::string& name) { call_when_listed_ = name; }

    void set_do_not_disturb(bool on);
    QAction* do_not_disturb_action() const { return dnd_action_; }
    // The pal-list option needs presence, which this version does not have.
    bool hidden_on_pal_lists() const { return false; }
    QTreeWidget* users() const { return users_; }

Q_SIGNALS:
    void do_not_disturb_toggled(bool on);

private:
    std::string server_;
    std::string call_when_listed_;
    QTreeWidget* users_ = nullptr;
    QAction* dnd_action_ = nullptr;
};

} // namespace kavox
