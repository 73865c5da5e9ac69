/*
 * Keeps every running transfer and starts new ones in three ways: an attachment sent to a
 * connected call's peer, a fetch from a host and port, and an offer a peer sent on a data channel
 * of its call's tube. Sends and fetches open a fresh data-only tube with open_data_tube, while an
 * offer reuses the call's shared tube. All three end in add, which takes an id from the channel
 * list and appends the transfer. service must be called repeatedly: it advances each transfer,
 * drops the ones that report they are finished, and tells the UI when the list changed.
 */
#include "call/transfer_list.h"

#include <algorithm>
#include <climits>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/peer_record.h"
#include "call/transfer_text.h"
#include "core/kt_log.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "net/dummy_tube.h"
#include "net/tube_address.h"

namespace kavox {

namespace {

// A data-only tube towards `host`, with its data channel to `port` started.
struct DataTube {
    std::shared_ptr<MMTube> tube;
    int channel = -1;
    int connect = -1;
};

// connect_data_channel answers -1 when the channel cannot be started, and every caller checks
// d.connect for that before it adds a transfer.
DataTube open_data_tube(const std::string& host, long port) {
    DataTube d;
    auto tube = std::make_shared<DummyTube>();
    tube->connect(host, std::string(), false, false);
    d.connect = tube->connect_data_channel(port, d.channel);
    d.tube = std::move(tube);
    return d;
}

} // namespace

TransferList& transfer_list() {
    return ServiceSlot<TransferList>::get("transfer list");
}

// The id comes from the channel list, so find can look a transfer up by the same id as other
// channels. The returned reference stays valid when the vector grows, because each vector element
// only holds a pointer to its transfer.
TransferChannel& TransferList::add(std::shared_ptr<MMTube> tube, int data_channel) {
    int id = channel_list().reserve_id();
    transfers_.push_back(std::make_unique<TransferChannel>(id, std::move(tube), data_channel));
    return *transfers_.back();
}

// The checks run in order (connected call with a control tube, peer record "avmsging" equal to 1,
// attachment name, regular file, size limit), and the first that fails returns its error before
// any tube is opened.
TransferList::Started TransferList::send_attachment(MMChannel& call, const std::string& path) {
    if (call.state() != MMChannel::kConnected || !call.tube() || !call.tube()->control())
        return {nullptr, "no connected call on channel " + std::to_string(call.id())};
    if (record_int(call.remote_record(), "avmsging").value_or(0) != 1)
        return {nullptr, "the peer takes no direct transfers"};
    if (!is_attachment_name(strip_directory(path)))
        return {nullptr, "an attachment is named by 20 lower-case hexadecimal digits and "
                         "\".qlm\" or \".jpg\""};
    std::optional<int64_t> size = regular_file_size(path);
    if (!size)
        return {nullptr, "no such file: " + path};
    if (*size > kMaxTransferBytes)
        return {nullptr, "file larger than " + std::to_string(kMaxTransferBytes) + " bytes"};
    std::string host = address_host(call.tube()->control()->peer_address());
    // The data tube goes to the host of the call's control peer address, at the port the peer
    // listens on.
    DataTube d = open_data_tube(host, call.peer().listening_port);
    if (d.connect == -1)
        return {nullptr, "connect failed (maybe they have an old version of the software)."};
    TransferChannel& t = add(d.tube, d.channel);
    t.start_sending(path, call.peer().listening_port, d.connect);
    return {&t, ""};
}

TransferList::Started TransferList::fetch(const std::string& host, long port,
                                          const std::string& name) {
    // The name is where the file goes, so it may name nothing but a file here.
    std::optional<std::string> plain = plain_file_name(name);
    // Comparing the stripped name with the given one refuses anything with a directory part:
    // "a/b.txt" becomes "b.txt", which differs, so the fetch cannot write outside the working
    // directory.
    if (host.empty() || !plain || *plain != name)
        return {nullptr, "fetch needs a host and a plain file name"};
    // A port of 0 or below falls back to 6702.
    long to = port > 0 ? port : kDefaultFetchPort;
    DataTube d = open_data_tube(host, to);
    if (d.connect == -1)
        return {nullptr, "connect failed (maybe they have an old version of the software)."};
    TransferChannel& t = add(d.tube, d.channel);
    t.start_fetch(name, to, d.connect);
    return {&t, ""};
}

bool TransferList::take_offer(MMChannel& call, int index, const vc& request) {
    std::optional<TransferRequest> offer = read_transfer_request(request);
    if (!offer)
        return false;
    std::shared_ptr<MMTube> tube = call.shared_tube();
    // Transfers are matched to the call by comparing raw tube pointers; with four already on this
    // tube, a fifth offer is refused and logged under the remote name passed through log_safe.
    long held = std::count_if(transfers_.begin(), transfers_.end(),
                              [&](const auto& t) { return t->tube() == tube.get(); });
    if (held >= kMaxOffersPerTube) {
        remote_log().write("xfer-limit", "transfer offer over the limit refused from ",
                           log_safe(call.remote_name()));
        // This refusal answers false, just as an unreadable request does.
        return false;
    }
    TransferChannel& t = add(tube, index);
    if (!t.start_offer(offer->attachment, offer->name, offer->size, call.peer()))
        transfers_.pop_back(); // frees the data channel
    else if (ui_hooks().channels_changed)
        ui_hooks().channels_changed();
    return true;
}

TransferChannel* TransferList::find(int id) const {
    for (const auto& t : transfers_)
        if (t->id() == id)
            return t.get();
    return nullptr;
}

std::vector<TransferChannel*> TransferList::all() const {
    std::vector<TransferChannel*> out;
    for (const auto& t : transfers_)
        out.push_back(t.get());
    return out;
}

bool TransferList::service() {
    bool busy = false;
    bool changed = false;
    for (size_t i = 0; i < transfers_.size();) {
        if (transfers_[i]->service()) {
            busy = busy || transfers_[i]->busy();
            ++i;
            continue;
        }
        // The last transfer on a shared tube takes the tube with it.
        transfers_.erase(transfers_.begin() + static_cast<long>(i));
        changed = true;
    }
    if (changed && ui_hooks().channels_changed)
        ui_hooks().channels_changed();
    return busy;
}

void TransferList::cancel_all() {
    for (const auto& t : transfers_)
        t->cancel();
}

void TransferList::clear() {
    // The single service pass lets the cancelled transfers end on their own before clear destroys
    // whatever remains.
    cancel_all();
    service();
    transfers_.clear();
}

} // namespace kavox
