#pragma once

#include <QPointer>
#include <map>

class QMdiArea;
class QMdiSubWindow;

namespace kavox {

class TVideoChild;
struct ImagePlane;

// One video window per call that receives pictures, and the self view. Refreshed from the
// idle tick: each window takes its channel's newest picture.
class CallWindows {
public:
    static constexpr uint32_t kRepaintMs = 40;

    explicit CallWindows(QMdiArea& area) : area_(area) {}

    void refresh();
    // Shows the channel's picture in its window, opened at the first picture. Closing that
    // window hangs up the call.
    void show_call_picture(int channel_id, const QString& title, const ImagePlane& picture);
    // Pressed: shows the pictures the video source codes (only when a source exists).
    // Released: closes that window.
    void set_self_view(bool on);
    TVideoChild* window_of(int channel_id) const;
    TVideoChild* self_view() const;

private:
    QMdiSubWindow* open_window(const QString& title, bool closable);

    QMdiArea& area_;
    std::map<int, QPointer<QMdiSubWindow>> calls_;
    QPointer<QMdiSubWindow> self_view_;
    uint32_t last_paint_ms_ = 0;
};

} // namespace kavox
