// The layer record, the socket, the send path, the receive pump, the queues and the
// traffic statistics.
#include "qsdk/net/net_internal.h"

#include "qsdk/os/os.h"

#include "platform/win32/win32.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The caller owns the result. Each queue needs init because a slot counts as free only at sequence
// -1; a slot left at 0 would look occupied.
net_layer* new_layer()
{
    net_layer* layer = new net_layer();
    for (packet_buffer& queue : layer->queues)
        queue.init();
    net_reliable_clear_all(*layer);
    return layer;
}

// Holds a pointer rather than an object, so no static destructor can remove the layer before
// shutdown_all_layers runs. The language guarantees that concurrent first calls create just one.
net_layer& default_layer()
{
    static net_layer* layer = new_layer();  // lives until the process ends
    return *layer;
}

// Each thread has its own selection. Null stands for the default layer, so threads that never
// select one share it.
thread_local net_layer* current_layer = nullptr;

// Every layer that net_init started, for the shutdown at exit.
std::mutex started_layers_lock;
std::vector<net_layer*> started_layers;
// Guarded by started_layers_lock as well.
bool exit_registered = false;

// Repeating a call changes nothing: a layer is listed once at most, and removing an absent one is
// ignored. The list doesn't own its layers, so a started layer has to pass through net_shutdown
// before it is deleted.
void note_started(net_layer* layer, bool started)
{
    std::lock_guard<std::mutex> guard(started_layers_lock);
    auto it = std::find(started_layers.begin(), started_layers.end(), layer);
    if (started && it == started_layers.end())
        started_layers.push_back(layer);
    if (!started && it != started_layers.end())
        started_layers.erase(it);
}

void shutdown_all_layers()
{
    // Works on a copy with the lock released. net_shutdown reaches note_started, which takes the
    // same non-recursive mutex and erases from the list, so holding the lock here would deadlock.
    std::vector<net_layer*> layers;
    {
        std::lock_guard<std::mutex> guard(started_layers_lock);
        layers = started_layers;
    }
    for (net_layer* layer : layers) {
        // net_shutdown acts on the calling thread's current layer, so each one is selected for its
        // turn.
        net_layer* previous = net_layer_select(layer);
        net_shutdown();
        net_layer_select(previous);
    }
}

constexpr int STAT_OVERHEAD = 4;
constexpr int STAT_RECEIVED = 2;
constexpr int STAT_OTHER = 1;

int stat_history(bool overhead, bool sent, bool reliable)
{
    // The three weights are separate bits, giving each combination its own row from 0 to 7: sent
    // reliable payload is 0, received unreliable overhead is 4 + 2 + 1 = 7.
    return (overhead ? STAT_OVERHEAD : 0) + (sent ? 0 : STAT_RECEIVED) + (reliable ? 0 : STAT_OTHER);
}

// A zero-time select on the layer's socket: 1 ready, 0 not, -1 failed.
int select_now(const net_layer& layer, bool write)
{
    // An fd_set has room for descriptors below FD_SETSIZE only; FD_SET with a larger one would
    // write outside it.
    if (layer.socket == INVALID_SOCKET || layer.socket >= FD_SETSIZE)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(layer.socket, &set);
    timeval zero{ 0, 0 };
    // The first argument is the highest descriptor plus one. The zero timeout makes this a poll
    // that returns at once.
    int result = select(layer.socket + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &zero);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

net_layer& net_current()
{
    return current_layer ? *current_layer : default_layer();
}

net_layer* net_layer_create()
{
    return new_layer();
}

void net_layer_destroy(net_layer* layer)
{
    // Null and the default layer are left alone; the default is shared by every thread without a
    // selection of its own.
    if (!layer || layer == &default_layer())
        return;
    net_layer* previous = net_layer_select(layer);
    net_shutdown();
    net_lookup_end(*layer);
    // Falls back to the default if the dying layer was this thread's own choice. Selections in
    // other threads aren't reset, so none may still have this layer selected.
    net_layer_select(previous == layer ? nullptr : previous);
    delete layer;
}

net_layer* net_layer_select(net_layer* layer)
{
    // Resolved through net_current, so the result is never null and can be passed back later to
    // restore the selection.
    net_layer* previous = &net_current();
    current_layer = layer;
    return previous;
}

net_layer* net_layer_current()
{
    return &net_current();
}

void net_diagnostic(net_layer& layer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Each message replaces the one before; a text longer than the buffer is cut and still
    // terminated.
    std::vsnprintf(layer.diagnostic, sizeof layer.diagnostic, format, args);
    va_end(args);
}

const char* net_last_diagnostic()
{
    return net_current().diagnostic;
}

uint32_t net_now()
{
    return timer_get_time(1000);
}

sockaddr_in net_to_sockaddr(const net_address& address)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    // net_address keeps ip and port in host byte order. They are swapped to network order here and
    // back in net_from_sockaddr.
    out.sin_addr.s_addr = htonl(address.ip);
    out.sin_port = htons(address.port);
    return out;
}

net_address net_from_sockaddr(const sockaddr_in& address)
{
    return net_address{ ntohl(address.sin_addr.s_addr), ntohs(address.sin_port) };
}

// Start and shutdown ---------------------------------------------------------------

void net_init(int port)
{
    net_layer& layer = net_current();
    char speed[64];
    net_services_read_connection_speed(speed, sizeof speed);
    // The reliable layer measures all its times on the high-resolution timer.
    timer_init();
    WSADATA data;
    int error = WSAStartup(win32_make_word(1, 1), &data);
    if (error != 0) {
        // A failed start returns before any layer state changes, so a layer that was already
        // running stays as it was.
        net_diagnostic(layer, "There was an error initializing networking! Error=%d\n", error);
        return;
    }
    // WSAStartup is counted and every success needs its own WSACleanup. net_shutdown makes a
    // single one per layer, so the extra count is given back at once.
    if (layer.started)
        WSACleanup();  // a second start shares the library start of the first
    // Set before the socket exists: if creating it fails, net_shutdown still releases the library
    // start.
    layer.started = true;
    note_started(&layer, true);
    {
        std::lock_guard<std::mutex> guard(started_layers_lock);
        // Checked under the lock so that layers starting on several threads register the exit
        // handler once.
        if (!exit_registered) {
            exit_registered = true;
            win32_atexit(shutdown_all_layers);
        }
    }
    net_services_install_pump();
    net_create_socket(port);
    // Drops datagrams still queued from an earlier start of the same layer.
    for (packet_buffer& queue : layer.queues)
        queue.init();
    net_stats_reset();
}

void net_shutdown()
{
    net_layer& layer = net_current();
    // Makes a repeated shutdown harmless and keeps WSACleanup paired with the start in net_init.
    if (!layer.started)
        return;
    WSACancelBlockingCall();
    // The socket can be missing on a started layer, when opening or binding it failed.
    if (layer.socket != INVALID_SOCKET) {
        shutdown(layer.socket, SD_SEND);
        closesocket(layer.socket);
        layer.socket = INVALID_SOCKET;
    }
    // Comes after the socket calls, which need the library to be started. The queues aren't
    // emptied, so datagrams already received can still be read.
    WSACleanup();
    layer.started = false;
    layer.ready = false;
    note_started(&layer, false);
}

void net_create_socket(int port)
{
    net_layer& layer = net_current();
    if (layer.socket != INVALID_SOCKET) {
        closesocket(layer.socket);
        layer.socket = INVALID_SOCKET;
    }
    // Stays false until the socket is bound and the reliable layer is set up. Each early return
    // below therefore leaves the layer with no socket and not ready.
    layer.ready = false;
    if (port < NET_MIN_PORT || port > NET_MAX_PORT)
        port = NET_DEFAULT_PORT;
    // Recorded before binding, so net_get_port reports the port asked for even when the bind
    // fails.
    layer.port = port;

    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        net_diagnostic(layer, "Cannot create TCP socket (%d)!\n", WSAGetLastError());
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
        // The error is read before closesocket, which could replace it.
        net_diagnostic(layer, "Couldn't bind TCP socket (%d)! Invalidating TCP\n", WSAGetLastError());
        closesocket(s);
        return;
    }
    layer.socket = s;
    net_set_socket_options(s);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    net_reliable_init();
    layer.ready = true;
}

void net_set_socket_options(int socket)
{
    net_layer& layer = net_current();
    int on = 1;
    // Without this option the system refuses sends to the broadcast address, which net_broadcast
    // uses.
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    unsigned long non_blocking = 1;
    // net_receive_pump picks its strategy by this flag: batches until the socket runs dry, or a
    // select before each read.
    layer.non_blocking = ioctlsocket(socket, FIONBIO, &non_blocking) != SOCKET_ERROR;
    if (!layer.non_blocking)
        net_diagnostic(layer, "Unable to make socket non-blocking -- %d\n", WSAGetLastError());

    int size = 0;
    socklen_t size_length = sizeof size;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &size_length) == 0 && size < 32769) {
        // halve the request after each refusal; stop when the system refuses the
        // option itself or the request falls below what the socket already has
        for (int request = 32768; request >= size; request /= 2) {
            // With 8192 bytes in place, the requests are 32768, 16384 and 8192 until one is
            // accepted.
            if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &request, sizeof request) == 0)
                break;
            int error = WSAGetLastError();
            // The zero test ends the loop when size is 0: halving 0 gives 0, which would satisfy
            // request >= size forever.
            if (error == WSAEINVAL || error == WSAENOPROTOOPT || request == 0)
                break;
        }
        // Read back because the system may grant a different amount from the one requested.
        size_length = sizeof size;
        getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &size_length);
    }
    net_diagnostic(layer, "Receive buffer set to %d\n", size);
}

bool net_is_ready()
{
    return net_current().ready;
}

int net_get_port()
{
    return net_current().port;
}

// Sending ----------------------------------------------------------------------------

int net_send_datagram(const void* payload, int length, int flags, const net_address& address, int type)
{
    net_layer& layer = net_current();
    if (layer.socket == INVALID_SOCKET || length < 0 || length > NET_MAX_PAYLOAD || (length > 0 && !payload))
        return -1;
    uint8_t datagram[NET_DATAGRAM_SIZE];
    // The first byte on the wire is the type, by which net_take_datagram picks the queue; the
    // payload follows.
    datagram[0] = static_cast<uint8_t>(type);
    if (length > 0)
        std::memcpy(datagram + 1, payload, static_cast<size_t>(length));
    sockaddr_in to = net_to_sockaddr(address);
    // The type byte makes the datagram one longer than the payload, so even an empty payload sends
    // 1 byte and a success is never 0. MSG_NOSIGNAL asks for an error return instead of a signal.
    ssize_t sent = sendto(layer.socket, datagram, static_cast<size_t>(length) + 1, flags | MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&to), sizeof to);
    // -2 means that the send would have blocked and may work later; -1 covers the other failures.
    if (sent < 0)
        return WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
    // Counted only after a successful send. The byte count includes the type byte, while the
    // per-datagram overhead goes to a row of its own.
    net_stats_add(static_cast<uint32_t>(sent), NET_DATAGRAM_OVERHEAD, true, type == NET_TYPE_RELIABLE);
    return static_cast<int>(sent);
}

int pktnet_send(const net_address& address, const void* payload, int length)
{
    net_layer& layer = net_current();
    if (!layer.ready)
        return 0;
    if (address.port == 0) {
        net_diagnostic(layer, "Network ==> destination port %d invalid in pktnet_send\n", address.port);
        return 0;
    }
    int writable = select_now(layer, true);
    if (writable < 0) {
        net_diagnostic(layer, "Error on blocking select for write %d\n", WSAGetLastError());
        return 0;
    }
    // A full send buffer isn't reported as an error: the datagram is simply not sent, and the
    // diagnostic stays unchanged. The -2 case below is treated alike.
    if (writable == 0)
        return 0;
    int result = net_send_datagram(payload, length, 0, address, NET_TYPE_UNRELIABLE);
    if (result == -2)
        return 0;
    if (result < 0) {
        net_diagnostic(layer, "Couldn't send data! (%d)\n", WSAGetLastError());
        return 0;
    }
    return 1;
}

int net_broadcast(int port, const void* payload, int length)
{
    // The cast keeps the low 16 bits, so port 65536 becomes 0 and pktnet_send refuses it.
    return pktnet_send(net_address{ NET_BROADCAST_IP, static_cast<uint16_t>(port) }, payload, length);
}

int net_select_write()
{
    return select_now(net_current(), true);
}

// Receiving --------------------------------------------------------------------------

void net_receive_pump()
{
    net_layer& layer = net_current();
    // Runs before the socket check, so the statistics keep advancing while no socket is open.
    net_stats_tick();
    if (layer.socket == INVALID_SOCKET)
        return;
    if (layer.non_blocking) {
        // A non-blocking socket answers "would block" when nothing waits, so the
        // datagrams come off it in batches without a select before each. The loop
        // ends: a pass that does not fill its batch is the last.
        constexpr int BATCH = 32;
        // Static to keep the batch buffers off the stack, and per thread so that pumps on
        // different threads don't overwrite each other's data.
        static thread_local uint8_t buffers[BATCH][NET_DATAGRAM_SIZE];
        win32_datagram batch[BATCH];
        // With 70 datagrams waiting, the passes take 32, 32 and 6, and the short one ends the
        // loop. A negative result from a failed read ends it too and skips the inner loop.
        for (int got = BATCH; got == BATCH;) {
            // Refilled on each pass, because the previous read left its lengths and senders in the
            // records.
            for (int i = 0; i < BATCH; ++i)
                batch[i] = win32_datagram{ buffers[i], NET_DATAGRAM_SIZE, 0, sockaddr_in{} };
            got = win32_recvfrom_batch(layer.socket, batch, BATCH);
            for (int i = 0; i < got; ++i) {
                if (batch[i].peer.sin_family == AF_INET)
                    net_take_datagram(buffers[i], static_cast<size_t>(batch[i].length), net_from_sockaddr(batch[i].peer));
            }
        }
        return;
    }
    // the loop ends: each pass takes one datagram off the socket or stops
    while (select_now(layer, false) > 0) {
        uint8_t datagram[NET_DATAGRAM_SIZE];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // This path serves a socket that may block; the select in the loop condition has just
        // reported something to read.
        ssize_t received = recvfrom(layer.socket, datagram, sizeof datagram, 0,
                                    reinterpret_cast<sockaddr*>(&from), &from_length);
        if (received < 0)
            break;
        if (from.sin_family == AF_INET)
            net_take_datagram(datagram, static_cast<size_t>(received), net_from_sockaddr(from));
    }
}

void net_take_datagram(const uint8_t* datagram, size_t length, const net_address& sender)
{
    // an empty datagram has no type byte; an unknown type is dropped uncounted
    if (!datagram || length == 0 || datagram[0] >= NET_NUM_TYPES)
        return;
    length = std::min<size_t>(length, NET_DATAGRAM_SIZE);
    int type = datagram[0];
    // Counted before queueing, so a datagram that a full queue then drops still shows in the
    // statistics.
    net_stats_add(static_cast<uint32_t>(length), NET_DATAGRAM_OVERHEAD, false, type == NET_TYPE_RELIABLE);
    // The type byte is stripped here. Length is at least 1 at this point, so the subtraction can't
    // wrap.
    net_current().queues[type].put(datagram + 1, static_cast<uint32_t>(length - 1), sender);
}

int net_get_datagram(void* buffer, net_address* address_out)
{
    // The buffer must hold NET_DATAGRAM_SIZE bytes. A return of 0 can mean an empty queue or a
    // datagram without payload; net_buffer_get tells them apart.
    int length = net_buffer_get(buffer, NET_DATAGRAM_SIZE, 0, address_out, NET_TYPE_UNRELIABLE);
    return length < 0 ? 0 : length;
}

int net_buffer_get(void* buffer, int max, int /*flags*/, net_address* address_out, int type)
{
    if (type < 0 || type >= NET_NUM_TYPES)
        return -1;
    // Taken into a full-size local first, because get_oldest copies the whole datagram without
    // knowing the caller's max.
    uint8_t data[NET_DATAGRAM_SIZE];
    uint32_t length = 0;
    net_address sender{};
    if (!net_current().queues[type].get_oldest(data, &length, &sender))
        return -1;
    if (buffer && max > 0)
        std::memcpy(buffer, data, std::min<uint32_t>(length, static_cast<uint32_t>(max)));
    if (address_out)
        *address_out = sender;
    // The full stored length, which can exceed max. The part that didn't fit is gone, since the
    // slot has already been freed.
    return static_cast<int>(length);
}

bool net_buffer_has_data(int type)
{
    if (type < 0 || type >= NET_NUM_TYPES)
        return false;
    const packet_buffer& queue = net_current().queues[type];
    // The same test that get_oldest starts with: -1 means nothing queued since init, and oldest
    // past newest means drained.
    return queue.oldest_sequence != -1 && queue.oldest_sequence <= queue.newest_sequence;
}

void net_flush_buffers()
{
    for (packet_buffer& queue : net_current().queues)
        queue.init();
}

// Queues -------------------------------------------------------------------------------

void packet_buffer::init()
{
    for (slot& s : slots) {
        // -1 marks the slot free; the old bytes may stay, as put overwrites what it needs.
        s.sequence = -1;
        s.length = 0;
    }
    next_sequence = 0;
    oldest_sequence = -1;
    newest_sequence = -1;
}

// Takes the first free slot and numbers it, so order comes from the sequence numbers and not from
// slot positions. When all slots are taken the new datagram is dropped and the older ones stay. No
// lock is taken here.
void packet_buffer::put(const uint8_t* data, uint32_t length, const net_address& sender)
{
    slot* free_slot = nullptr;
    for (slot& s : slots) {
        if (s.sequence == -1) {
            free_slot = &s;
            break;
        }
    }
    if (!free_slot)
        return;
    if (next_sequence == INT32_MAX) {
        // renumber the queued datagrams from 0 so the numbers never overflow; they
        // are consecutive from the oldest, so their order stays
        int32_t base = (oldest_sequence >= 0 && oldest_sequence <= newest_sequence) ? oldest_sequence : next_sequence;
        for (slot& s : slots) {
            if (s.sequence != -1)
                s.sequence -= base;
        }
        if (oldest_sequence >= 0 && oldest_sequence <= newest_sequence) {
            newest_sequence -= base;
            oldest_sequence = 0;
        } else {
            oldest_sequence = -1;
            newest_sequence = -1;
        }
        next_sequence -= base;
    }
    length = std::min<uint32_t>(length, NET_DATAGRAM_SIZE);
    free_slot->sequence = next_sequence;
    free_slot->length = length;
    free_slot->sender = sender;
    if (length > 0)
        std::memcpy(free_slot->data, data, length);
    newest_sequence = next_sequence;
    ++next_sequence;
    // Needed only for the first datagram after init or after renumbering an empty queue. In a
    // drained queue oldest_sequence is already newest + 1, the number just given out.
    if (oldest_sequence == -1)
        oldest_sequence = newest_sequence;
}

bool packet_buffer::get_oldest(uint8_t* buffer, uint32_t* length_out, net_address* sender_out)
{
    if (oldest_sequence == -1 || oldest_sequence > newest_sequence)
        return false;
    for (slot& s : slots) {
        if (s.sequence != oldest_sequence)
            continue;
        // The copy isn't limited by the buffer's size, so a caller must provide NET_DATAGRAM_SIZE
        // bytes.
        if (buffer)
            std::memcpy(buffer, s.data, s.length);
        if (length_out)
            *length_out = s.length;
        if (sender_out)
            *sender_out = s.sender;
        s.sequence = -1;
        // Numbers are handed out without gaps, so the next oldest is the following one, whichever
        // slot holds it.
        ++oldest_sequence;
        return true;
    }
    return false;
}

// Statistics ------------------------------------------------------------------------------

void net_stats_reset()
{
    net_stats_state& stats = net_current().stats;
    std::memset(stats.history, 0, sizeof stats.history);
    stats.seconds = 0;
    // With the timer unset, the next net_stats_tick only starts it, and the first second is
    // measured from that call.
    stats.timer.invalidate();
}

void net_stats_tick()
{
    net_stats_state& stats = net_current().stats;
    if (!stats.timer.is_set()) {
        stats.timer.set(1000);
        return;
    }
    // A tick moves on by one second at most, however long ago the last one was, so gaps between
    // pumps aren't filled with empty seconds.
    if (!stats.timer.elapsed())
        return;
    if (stats.seconds < NET_STATS_SECONDS) {
        ++stats.seconds;
    } else {
        for (auto& history : stats.history) {
            // Once the window is full, the oldest second falls out at the front and the last
            // column is cleared for new traffic. Source and target overlap, which memmove allows
            // and memcpy doesn't.
            std::memmove(history, history + 1, sizeof history[0] * (NET_STATS_SECONDS - 1));
            history[NET_STATS_SECONDS - 1] = 0;
        }
    }
    stats.timer.set(1000);
}

void net_stats_add(uint32_t bytes, uint32_t overhead, bool sent, bool reliable)
{
    net_stats_state& stats = net_current().stats;
    // seconds can equal NET_STATS_SECONDS, one past the last column, so the index is capped.
    int second = std::min(stats.seconds, NET_STATS_SECONDS - 1);
    stats.history[stat_history(false, sent, reliable)][second] += bytes;
    stats.history[stat_history(true, sent, reliable)][second] += overhead;
}

uint32_t net_stats_total(bool overhead, bool sent, bool reliable)
{
    const net_stats_state& stats = net_current().stats;
    // Sums the kept window only; traffic shifted out of the history no longer counts.
    uint32_t total = 0;
    for (uint32_t value : stats.history[stat_history(overhead, sent, reliable)])
        total += value;
    return total;
}

int net_stats_seconds()
{
    // Stops rising at NET_STATS_SECONDS, so it tells how much of the window is filled, not how
    // long the layer has run.
    return net_current().stats.seconds;
}
