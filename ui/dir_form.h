#pragma once

#include <QWidget>
#include <string>

class QAction;
class QTreeWidget;

namespace kavox {

class DirectoryList;

// The directory window as far as the main window needs it: who is online, a call to the
// one picked, Refresh, the pals online and offline, and its own "Do Not Disturb" and
// "Make me Invisible" items.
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
    QAction* invisible_action() const { return invisible_action_; }
    bool hidden_on_pal_lists() const;
    // Both pal lists rebuilt from the pal list and presence's online map.
    void refresh_pal_lists();
    QTreeWidget* users() const { return users_; }
    QTreeWidget* online_list() const { return online_list_; }
    QTreeWidget* offline_list() const { return offline_list_; }

Q_SIGNALS:
    void do_not_disturb_toggled(bool on);

private:
    void set_invisible(bool on);

    std::string server_;
    std::string call_when_listed_;
    QTreeWidget* users_ = nullptr;
    QTreeWidget* online_list_ = nullptr;
    QTreeWidget* offline_list_ = nullptr;
    QAction* dnd_action_ = nullptr;
    QAction* invisible_action_ = nullptr;
};

} // namespace kavox
