/*
 * Keeps one MDI video window for each call channel that has produced a picture, plus an optional
 * self-view window. open_window creates all of them with delete-on-close, so the QPointer fields
 * turn null once a window is gone. refresh first drops windows whose channel is missing or closed.
 * Then, at most once per kRepaintMs, it pushes each open channel's newest decoded picture and the
 * video source's coded picture into their windows. Closing a call window hangs up its channel
 * through the destroyed connection made in show_call_picture.
 */
#include "ui/call_windows.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/video_source_channel.h"
#include "core/clock.h"
#include "media/video_decoder.h"
#include "media/video_input.h"
#include "ui/video_child.h"

namespace kavox {

QMdiSubWindow* CallWindows::open_window(const QString& title, bool closable) {
    auto* child = new TVideoChild;
    QMdiSubWindow* window = area_.addSubWindow(child);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    // Without Qt::WindowCloseButtonHint the self view gets a title bar and min/max buttons but no
    // close button, so only set_self_view closes it.
    if (!closable)
        window->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowMinMaxButtonsHint);
    window->show();
    return window;
}

TVideoChild* CallWindows::window_of(int channel_id) const {
    auto it = calls_.find(channel_id);
    if (it == calls_.end() || !it->second)
        return nullptr;
    return static_cast<TVideoChild*>(it->second->widget());
}

TVideoChild* CallWindows::self_view() const {
    return self_view_ ? static_cast<TVideoChild*>(self_view_->widget()) : nullptr;
}

void CallWindows::set_self_view(bool on) {
    if (on && !self_view_ && (media_state().video_source || channel_list().sources().video()))
        self_view_ = open_window("Kavox Self-view", false);
    else if (!on && self_view_)
        self_view_->close();
}

void CallWindows::show_call_picture(int channel_id, const QString& title,
                                    const ImagePlane& picture) {
    // operator[] inserts a null pointer for a new channel, so the first picture takes the branch
    // below; the reference stays valid because std::map never moves its nodes.
    QPointer<QMdiSubWindow>& window = calls_[channel_id];
    if (!window) {
        window = open_window(title, true);
        // The user closed the picture of the call, or the call went and took its window.
        QObject::connect(window, &QObject::destroyed, [channel_id] {
            MMChannel* channel = channel_list().find(channel_id);
            if (channel && channel->open())
                channel->close(MMChannel::kByUser);
        });
    }
    static_cast<TVideoChild*>(window->widget())->show_picture(picture);
}

void CallWindows::refresh() {
    for (auto it = calls_.begin(); it != calls_.end();) {
        MMChannel* channel = channel_list().find(it->first);
        if (!it->second || !channel || !channel->open()) {
            if (it->second)
                it->second->close();
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    // Ticks come back to back during calls; pictures need not.
    uint32_t now = ms_now();
    // Unsigned subtraction survives the wrap of ms_now: a last paint at 4294967290 and a now of 10
    // give 16, which is under 40, so nothing paints.
    if (now - last_paint_ms_ < kRepaintMs)
        return;
    last_paint_ms_ = now;
    for (int id : channel_list().ids()) {
        MMChannel* channel = channel_list().find(id);
        if (!channel || !channel->open() || !channel->has_decoder())
            continue;
        const ImagePlane& picture = channel->media().video_decoder->picture();
        if (!picture.empty())
            show_call_picture(id, QString::fromStdString(channel->remote_name()), picture);
    }
    if (TVideoChild* self = self_view()) {
        ImagePlane picture;
        if (VideoSourceChannel* source = channel_list().sources().video();
            source && source->coded_picture(picture))
            self->show_picture(picture);
    }
}

} // namespace kavox
