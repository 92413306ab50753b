// Reliable connections over type-1 datagrams: numbered packets, acknowledgements,
// resending, in-order delivery, heartbeats, keep-alives and time-outs.
#include "qsdk/net/net_internal.h"

#include "qsdk/os/byte_order.h"
#include "qsdk/os/os.h"

#include "platform/win32/win32.h"

#include <algorithm>
#include <cstring>

namespace {

// Milliseconds. nw_WorkReliable repeats the heartbeat of a connection being opened once more than
// this has passed since the last one.
constexpr uint32_t HEARTBEAT_INTERVAL = 750;
constexpr uint32_t CONNECT_REQUEST_INTERVAL = 2000;
constexpr uint32_t FIRST_HEARTBEAT_WAIT = 2000;
// How far a send time is set back when the socket would not take a packet. since() then already
// reports 3000 ms for it, so the packet is due at the next resend check for intervals of up to
// 3000 ms instead of waiting a full interval.
constexpr uint32_t WOULD_BLOCK_BACKDATE = 3000;

// Milliseconds since a stored time; a stored time in the future becomes now first.
uint32_t since(uint32_t& stored, uint32_t now)
{
    // The signed difference keeps this right across the wrap of the 32-bit clock. With stored 1000
    // and now 900 the difference is 100, so stored becomes 900 and the result is 0. Without this
    // the subtraction below would give a huge age and fire a time-out at once.
    if (static_cast<int32_t>(stored - now) > 0)
        stored = now;
    // Unsigned subtraction wraps with the clock: stored 0xFFFFFF00 and now 0x00000100 give 512.
    return now - stored;
}

bool valid_index(int socket)
{
    // Record 0 is left out, so find_peer and first_free_record can return 0 for "none".
    return socket >= 1 && socket < NW_MAX_SOCKETS;
}

// Puts a record back to its unused state and frees its packet buffers. It does not touch
// layer.connecting_socket, so a caller that clears the record named there has to reset that as
// well.
void clear_record(reliable_socket& record)
{
    for (nw_send_slot& slot : record.send) {
        slot.packet.reset();
        slot.sequence = 0;
        slot.send_time = 0;
        slot.length = 0;
    }
    for (nw_receive_slot& slot : record.receive) {
        slot.data.reset();
        slot.length = 0;
        slot.sequence = 0;
    }
    record.last_receive_time = 0;
    record.last_send_time = 0;
    record.status = NW_FREE;
    // Both directions of a connection number their data from 0, so a reused record must not carry
    // on from its last peer's numbers.
    record.receive_sequence = 0;
    record.send_sequence = 0;
    record.peer = net_address{ 0, 0 };
    std::fill(std::begin(record.ping_samples), std::end(record.ping_samples), 0);
    record.ping_index = 0;
    record.ping_count = 0;
    record.mean_ping = 0;
    record.min_resend = NW_MIN_RESEND_DEFAULT;
    // Left set, the next connection on this record would close as soon as its stored packets ran
    // out.
    record.peer_closed = false;
}

void reset_ping(reliable_socket& record)
{
    std::fill(std::begin(record.ping_samples), std::end(record.ping_samples), 0);
    record.ping_index = 0;
    record.ping_count = 0;
    record.mean_ping = 0;
}

// Builds one packet on the stack and hands it over as a reliable datagram. The result is passed on
// unchanged: the callers that send data take -2 as "try again soon" and back-date the packet's
// send time.
int send_packet(const net_address& to, uint8_t kind, uint16_t sequence, uint32_t time, const void* data, uint16_t length)
{
    uint8_t packet[NW_MAX_PACKET];
    nw_header header{ kind, 0, sequence, length, time };
    int size = nw_packet_write(packet, header, data);
    return net_send_datagram(packet, size, 0, to, NET_TYPE_RELIABLE);
}

// The first record in use (from 1) whose peer is the sender, or 0.
int find_peer(const net_layer& layer, const net_address& sender)
{
    for (int i = 1; i < NW_MAX_SOCKETS; ++i) {
        const reliable_socket& record = layer.records[i];
        // Waiting and broken records match too, so packets from their peers are found here and
        // then turned away by handle_packet according to status.
        if (record.status != NW_FREE && net_address_compare(record.peer, sender, true) == 0)
            return i;
    }
    return 0;
}

// Status alone decides. A broken or waiting record still holds its place until it is closed or
// cleared.
int first_free_record(const net_layer& layer)
{
    for (int i = 1; i < NW_MAX_SOCKETS; ++i) {
        if (layer.records[i].status == NW_FREE)
            return i;
    }
    return 0;
}

// The data pointer marks a slot as used. The number alone proves nothing, since take_due frees the
// data and leaves the old number behind.
bool holds_sequence(const reliable_socket& record, uint16_t sequence)
{
    for (const nw_receive_slot& slot : record.receive) {
        if (slot.data && slot.sequence == sequence)
            return true;
    }
    return false;
}

// Closes a record of the current layer.
void close_record(int socket, bool send_close)
{
    // nw_NewCloseSocket writes -1 through its pointer, so it gets a copy.
    int index = socket;
    nw_NewCloseSocket(&index, send_close);
}

// Takes one ping sample and frees the send slot the acknowledgement names. The data must hold at
// least four bytes, which handle_packet checks through is_ack.
void handle_ack(reliable_socket& record, const nw_header& header, const uint8_t* data, uint32_t now)
{
    // An acknowledgement echoes the time of the packet it answers, and a resend carries a new
    // time, so the sample measures the round trip of the copy that was answered: sent at 5000,
    // answered at 5080, sample 80.
    record.ping_samples[record.ping_index] = static_cast<int32_t>(now - header.time);
    ++record.ping_count;
    // Until the sample array has been filled once, mean_ping keeps its 0 or the value given by
    // net_set_ping. Taking the middle of the sorted samples keeps a few stray round trips from
    // moving the resend interval.
    if (record.ping_count >= NW_PING_SAMPLES) {
        int32_t sorted[NW_PING_SAMPLES];
        std::copy(std::begin(record.ping_samples), std::end(record.ping_samples), sorted);
        std::sort(sorted, sorted + NW_PING_SAMPLES);
        // the sixth and seventh smallest
        record.mean_ping = static_cast<int32_t>((static_cast<int64_t>(sorted[5]) + sorted[6]) / 2);
    }
    // The samples form a ring: the newest overwrites the oldest once the array is full.
    record.ping_index = static_cast<uint8_t>((record.ping_index + 1) % NW_PING_SAMPLES);
    uint32_t acknowledged = le_get_u32(data);
    // The number is compared at its full 32 bits, so a value above 65535 matches no slot. A
    // repeated acknowledgement finds its slot already empty and frees nothing.
    for (nw_send_slot& slot : record.send) {
        if (slot.packet && slot.sequence == acknowledged)
            slot.packet.reset();
    }
    record.last_receive_time = now;
}

// Stores an incoming data packet until take_due reaches its number, and acknowledges it. When no
// slot is free, or the length is over NW_MAX_DATA, nothing is stored and no acknowledgement goes
// out, so the sender's copy stays and is sent again.
void handle_data(reliable_socket& record, const net_address& sender, const nw_header& header, const uint8_t* data)
{
    // Numbers compare as 16-bit serial numbers, so the wrap at 65536 is seamless. A
    // packet far ahead is ignored. One behind was delivered: it is answered however
    // far behind, because the sender keeps resending it until answered, and by then
    // the expected number may have moved on by any amount.
    int distance = static_cast<int16_t>(static_cast<uint16_t>(header.sequence - record.receive_sequence));
    // Example of the distance: with 65534 expected, number 1 gives 3, which is ahead across the
    // wrap; with 5 expected, number 3 gives -2, which has already been delivered.
    if (distance >= NW_RECEIVE_DISTANCE)
        return;
    // A packet is acknowledged only once it is delivered or stored: an
    // acknowledgement frees the sender's copy, so one for a packet that was not
    // kept would lose it.
    bool kept = distance < 0 || holds_sequence(record, header.sequence);
    // The header's length field can claim more than NW_MAX_DATA, which is the size of the buffer
    // allocated below, so it is checked before the copy.
    if (!kept && header.length <= NW_MAX_DATA) {
        for (nw_receive_slot& slot : record.receive) {
            if (slot.data)
                continue;
            // The buffer is allocated even for a packet of length 0, because a non-null pointer is
            // what marks the slot as used.
            slot.data.reset(new uint8_t[NW_MAX_DATA]);
            if (header.length > 0)
                std::memcpy(slot.data.get(), data, header.length);
            slot.length = header.length;
            slot.sequence = header.sequence;
            kept = true;
            break;
        }
    }
    if (kept)
        net_send_ack(sender, header.sequence, header.time);
}

// First step of the answering side: a request from an unknown sender claims a free record and is
// acknowledged. The record stays NW_CONNECTING until the sender's heartbeat arrives, then waits
// for net_accept_reliable.
void handle_connect_request(net_layer& layer, const net_address& sender, const nw_header& header, uint32_t now)
{
    bool known = false;
    for (int i = 1; i < NW_MAX_SOCKETS; ++i) {
        const reliable_socket& record = layer.records[i];
        if ((record.status == NW_CONNECTED || record.status == NW_CONNECTING) &&
            net_address_compare(record.peer, sender, true) == 0) {
            // A repeated request usually means the first acknowledgement was lost, so it is
            // answered again without claiming a second record.
            net_diagnostic(layer, "Received duplicate connection request: %d\n", i);
            net_send_ack(sender, NW_CONNECT_SEQUENCE, header.time);
            known = true;
        }
    }
    if (known)
        return;
    int index = first_free_record(layer);
    // With the table full the request goes unanswered, and the other side repeats it until its own
    // time-out.
    if (index == 0)
        return;
    reliable_socket& record = layer.records[index];
    clear_record(record);
    record.peer = sender;
    reset_ping(record);
    record.status = NW_CONNECTING;
    // time_out_and_resend runs in the same nw_WorkReliable call and measures a half-open record
    // from this time. The 0 left by clear_record could make it look long overdue and have it
    // cleared at once.
    record.last_receive_time = now;
    record.min_resend = NW_MIN_RESEND_DEFAULT;
    net_send_ack(sender, NW_CONNECT_SEQUENCE, header.time);
}

// Sorts one datagram by kind and by the state of its sender's record. The record's status decides
// first: data is taken from connected peers, or as the packet that completes a connection this
// program opened.
void handle_packet(net_layer& layer, const net_address& sender, const uint8_t* packet, uint32_t size)
{
    nw_header header;
    const uint8_t* data = nullptr;
    if (!nw_header_read(packet, size, &header, &data))
        return;
    uint32_t now = net_now();
    // Handled before the lookup, since a new peer has no record yet.
    if (header.kind == NW_CONNECT) {
        handle_connect_request(layer, sender, header, now);
        return;
    }
    int index = find_peer(layer, sender);
    if (index == 0) {
        char text[64];
        net_address_to_text(text, sizeof text, sender);
        net_diagnostic(layer, "Received from %s\n", text);
        return;
    }
    reliable_socket& record = layer.records[index];
    // Set before the status checks, so a packet that is dropped below still counts as a sign of
    // life from a known peer.
    record.last_receive_time = now;
    bool is_data = header.kind == NW_DATA || header.kind == NW_DATA_2;
    // The acknowledged number takes four bytes of data; a shorter acknowledgement is ignored
    // rather than read past its end.
    bool is_ack = header.kind == NW_ACK && header.length >= 4;

    if (record.status == NW_CONNECTING) {
        // With connecting_socket set, this program opened the connection and waits for the answer
        // to its heartbeat. Otherwise the record came from a peer's request and it is the peer's
        // heartbeat that is awaited.
        if (layer.connecting_socket != -1) {
            if (is_ack && le_get_u32(data) == NW_HEARTBEAT_SEQUENCE) {
                record.status = NW_CONNECTED;
            } else if (is_data) {
                // Data can overtake the heartbeat's acknowledgement, or that acknowledgement may
                // be lost. The peer sends data after accepting, so data proves the connection as
                // well, and it is kept at once rather than left for a resend.
                record.status = NW_CONNECTED;
                handle_data(record, sender, header, data);
            }
            return;
        }
        if (header.kind == NW_HEARTBEAT) {
            // The peer may regard itself as connected once this acknowledgement arrives. Data it
            // sends before net_accept_reliable has run is dropped below without an
            // acknowledgement, so it is resent later.
            record.status = NW_WAITING;
            net_send_ack(sender, NW_HEARTBEAT_SEQUENCE, header.time);
            return;
        }
        net_diagnostic(layer, "Packet from nonconnected socket -- seq: %d status: %d\n", header.sequence, record.status);
        return;
    }
    if (record.status != NW_CONNECTED) {
        net_diagnostic(layer, "Packet from nonconnected socket -- seq: %d status: %d\n", header.sequence, record.status);
        return;
    }
    switch (header.kind) {
    case NW_CLOSE:
        // Packets already stored (and acknowledged) are still delivered: the record
        // closes when the last of them has been taken.
        if (holds_sequence(record, record.receive_sequence))
            record.peer_closed = true;
        else
            close_record(index, false);
        break;
    case NW_ACK:
        if (is_ack)
            handle_ack(record, header, data, now);
        break;
    case NW_DATA:
    case NW_DATA_2:
        handle_data(record, sender, header, data);
        break;
    default:  // keep-alive, heartbeat and unknown kinds change nothing more
        break;
    }
}

// Sends a stored packet again under its old number but with a new time, so that its
// acknowledgement gives a true round trip.
void send_slot_again(reliable_socket& record, nw_send_slot& slot, uint32_t now)
{
    int result = send_packet(record.peer, NW_DATA, slot.sequence, now, slot.packet.get(), slot.length);
    if (result == -2) {
        slot.send_time = now - WOULD_BLOCK_BACKDATE;
    } else {
        slot.send_time = now;
        // A resend counts as traffic and puts off the keep-alive; a packet the socket would not
        // take does not.
        record.last_send_time = now;
    }
}

// The timed part of the protocol, run after the queue has been emptied. Connected records get
// resends, a keep-alive and the silence check; connecting ones get their time-out. Waiting and
// broken records are passed over, so a broken one stays visible to status queries until it is
// closed.
void time_out_and_resend(net_layer& layer, uint32_t now)
{
    for (int i = 0; i < NW_MAX_SOCKETS; ++i) {
        reliable_socket& record = layer.records[i];
        if (record.status == NW_CONNECTING) {
            if (layer.connecting_socket == -1) {
                if (since(record.last_receive_time, now) > NW_CONNECT_TIMEOUT) {
                    net_diagnostic(layer, "Reliable (but in limbo) socket (%d) timed out in nw_WorkReliable().\n", i);
                    // net_accept_reliable has not handed out a half-open record, so it can simply
                    // be freed. The record of a connection this program opened is marked broken
                    // below instead, because the caller already holds its index.
                    clear_record(record);
                }
            } else if (since(layer.connect_start_time, now) > NW_CONNECT_TIMEOUT) {
                record.status = NW_BROKEN;
                net_diagnostic(layer, "Reliable socket (%d) timed out in nw_WorkReliable().\n", i);
            }
            continue;
        }
        if (record.status != NW_CONNECTED)
            continue;
        // Worked out once per pass, so the packets of a record share one interval.
        uint32_t interval = nw_resend_interval(record.mean_ping, record.min_resend);
        for (nw_send_slot& slot : record.send) {
            if (slot.packet && since(slot.send_time, now) >= interval)
                send_slot_again(record, slot, now);
        }
        if (since(record.last_send_time, now) > NW_KEEP_ALIVE_AFTER) {
            // The time moves only when the send succeeds; after a failure the keep-alive is tried
            // again on the next pass.
            if (send_packet(record.peer, NW_KEEP_ALIVE, 0, now, nullptr, 0) > 0)
                record.last_send_time = now;
        }
        if (since(record.last_receive_time, now) > NW_SILENCE_TIMEOUT) {
            // Breaking the record keeps its stored packets in memory but stops delivery:
            // receiving_record refuses a broken record. nw_NewCloseSocket frees it.
            record.status = NW_BROKEN;
            net_diagnostic(layer, "Reliable Socket (%d) timed out in nw_WorkReliable().\n", i);
        }
    }
}

// Sends the acknowledgements collected so far in one batch; any that cannot go out
// are lost like any datagram, and their packets are resent.
void flush_acks(net_layer& layer)
{
    // The count is taken and reset first, so the batch is dropped whatever happens below. It
    // cannot exceed NW_ACK_BATCH, because net_send_ack flushes a full batch before adding to it.
    int count = layer.pending_ack_count;
    layer.pending_ack_count = 0;
    if (count == 0 || layer.socket == INVALID_SOCKET)
        return;
    uint8_t datagrams[NW_ACK_BATCH][1 + NW_HEADER_SIZE + 4];
    win32_datagram batch[NW_ACK_BATCH];
    for (int i = 0; i < count; ++i) {
        // The stored packets lack the leading type byte that net_send_datagram is otherwise told
        // of by argument, so it is put in front here.
        datagrams[i][0] = NET_TYPE_RELIABLE;
        std::memcpy(datagrams[i] + 1, layer.pending_acks[i].packet, NW_HEADER_SIZE + 4);
        batch[i] = win32_datagram{ datagrams[i], 1 + NW_HEADER_SIZE + 4, 0, net_to_sockaddr(layer.pending_acks[i].to) };
    }
    int sent = win32_sendto_batch(layer.socket, batch, count);
    // A negative result from the batch send runs this loop zero times.
    for (int i = 0; i < sent; ++i)
        net_stats_add(1 + NW_HEADER_SIZE + 4, NET_DATAGRAM_OVERHEAD, true, true);
}

} // namespace

// Wire format ------------------------------------------------------------------------------

bool nw_header_read(const uint8_t* packet, size_t size, nw_header* header, const uint8_t** data)
{
    // Comes before the length check, whose subtraction would wrap to a huge number for a packet
    // shorter than the header.
    if (!packet || size < NW_HEADER_SIZE)
        return false;
    nw_header h;
    h.kind = packet[0];
    h.reserved = packet[1];
    h.sequence = le_get_u16(packet + 2);
    h.length = le_get_u16(packet + 4);
    h.time = le_get_u32(packet + 6);
    // The claimed length may be less than the bytes present, and extra bytes are ignored, but it
    // may not reach past the end. No upper limit is set against NW_MAX_DATA here; handle_data does
    // that.
    if (h.length > size - NW_HEADER_SIZE)
        return false;
    if (header)
        *header = h;
    if (data)
        *data = packet + NW_HEADER_SIZE;
    return true;
}

// Writes header and data in the layout nw_header_read expects and returns the packet's size. The
// out buffer needs room for the header plus the length, which is cut to NW_MAX_DATA both in the
// field and in the copy. A length given without data is filled with zeros, so no stale memory goes
// out.
int nw_packet_write(uint8_t* out, const nw_header& header, const void* data)
{
    uint16_t length = std::min<uint16_t>(header.length, NW_MAX_DATA);
    out[0] = header.kind;
    out[1] = header.reserved;
    le_put_u16(out + 2, header.sequence);
    le_put_u16(out + 4, length);
    le_put_u32(out + 6, header.time);
    if (length > 0 && data)
        std::memcpy(out + NW_HEADER_SIZE, data, length);
    else if (length > 0)
        std::memset(out + NW_HEADER_SIZE, 0, length);
    return NW_HEADER_SIZE + length;
}

// Records -------------------------------------------------------------------------------------

void net_reliable_clear_all(net_layer& layer)
{
    for (reliable_socket& record : layer.records)
        clear_record(record);
    // with every record cleared no connection of this program is under way: left
    // set, a later half-open record would be taken for one and its peer's heartbeat
    // never answered
    layer.connecting_socket = -1;
}

int net_reliable_init()
{
    net_reliable_clear_all(net_current());
    return 1;
}

// Turns the measured ping into the wait before a resend. A ping of 0 (not yet known) or over 3000
// gives the default, without regard to min_resend. With min_resend 400, a ping of 300 gives 400,
// and a ping of 402 gives 402 + 100 = 502. Whatever the case, the result is raised to
// NW_MIN_RESEND_FLOOR if it lies below.
uint32_t nw_resend_interval(int32_t mean_ping, uint32_t min_resend)
{
    uint32_t interval;
    if (mean_ping == 0 || mean_ping > 3000)
        interval = NW_MIN_RESEND_DEFAULT;
    else if (mean_ping < 0 || static_cast<uint32_t>(mean_ping) < min_resend)
        interval = min_resend;
    else
        interval = static_cast<uint32_t>(mean_ping) + static_cast<uint32_t>(mean_ping) / 4;  // 1.25 x, cut
    return std::max(interval, NW_MIN_RESEND_FLOOR);
}

// The acknowledged number travels as four data bytes while the header's own number stays 0, and
// time is the answered packet's time, echoed for the ping. During the receive loop of
// nw_WorkReliable the packet is put in the pending batch; at other times it goes out at once.
void net_send_ack(const net_address& address, uint32_t sequence, uint32_t time)
{
    net_layer& layer = net_current();
    uint8_t data[4];
    le_put_u32(data, sequence);
    if (!layer.collecting_acks) {
        send_packet(address, NW_ACK, 0, time, data, 4);
        return;
    }
    // Makes room by sending the full batch, so a long queue of datagrams cannot run past the
    // array.
    if (layer.pending_ack_count == NW_ACK_BATCH)
        flush_acks(layer);
    nw_pending_ack& ack = layer.pending_acks[layer.pending_ack_count++];
    ack.to = address;
    nw_packet_write(ack.packet, nw_header{ NW_ACK, 0, 0, 4, time }, data);
}

void net_send_heartbeat(const net_address& address)
{
    net_layer& layer = net_current();
    uint32_t now = net_now();
    // Also holds back the repeat in nw_WorkReliable for another HEARTBEAT_INTERVAL.
    layer.last_heartbeat_time = now;
    send_packet(address, NW_HEARTBEAT, NW_HEARTBEAT_SEQUENCE, now, nullptr, 0);
}

// One round of the protocol: pump the socket, repeat the opening heartbeat if due, empty the
// queue, send the acknowledgements, then do the timed work. Connections stay alive only while this
// is called regularly; receiving and accepting call it themselves.
void nw_WorkReliable()
{
    net_layer& layer = net_current();
    net_receive_pump();
    uint32_t now = net_now();

    int connecting = layer.connecting_socket;
    // connecting_socket is -1 when nothing is being opened, so the index is checked before it is
    // used.
    if (valid_index(connecting) && layer.records[connecting].status == NW_CONNECTING &&
        since(layer.last_heartbeat_time, now) > HEARTBEAT_INTERVAL) {
        reliable_socket& record = layer.records[connecting];
        uint8_t packet[NW_HEADER_SIZE];
        nw_packet_write(packet, nw_header{ NW_HEARTBEAT, 0, NW_HEARTBEAT_SEQUENCE, 0, now }, nullptr);
        layer.last_heartbeat_time = now;
        int result = net_send_datagram(packet, NW_HEADER_SIZE, 0, record.peer, NET_TYPE_RELIABLE);
        record.last_send_time = result > 0 ? now : now - HEARTBEAT_INTERVAL;
    }

    // the loop ends: each pass takes one datagram off the queue
    uint8_t packet[NET_DATAGRAM_SIZE];
    net_address sender;
    layer.collecting_acks = true;
    for (;;) {
        int length = net_buffer_get(packet, sizeof packet, 0, &sender, NET_TYPE_RELIABLE);
        // A length of 0 does not end the loop: handle_packet drops it for want of a header and the
        // next datagram is taken.
        if (length < 0)
            break;
        handle_packet(layer, sender, packet, static_cast<uint32_t>(length));
    }
    layer.collecting_acks = false;
    flush_acks(layer);

    // Runs after the queue is empty, so packets acknowledged in this round are not resent and
    // peers heard from in this round are not timed out. The clock is read again because the loop
    // may have taken time.
    time_out_and_resend(layer, net_now());
}

// Connections -----------------------------------------------------------------------------

void nw_ConnectToServer(int* socket_out, const net_address& server_address)
{
    net_layer& layer = net_current();
    if (!layer.ready)
        return;
    net_flush_buffers();
    uint32_t start = net_now();
    uint32_t last_request = start;
    if (send_packet(server_address, NW_CONNECT, NW_CONNECT_SEQUENCE, start, nullptr, 0) < 0) {
        net_diagnostic(layer, "Unable to send UDP packet in nw_ConnectToServer()! -- %d\n", WSAGetLastError());
        return;
    }
    for (bool answered = false; !answered;) {
        net_receive_pump();
        Sleep(10);
        uint32_t now = net_now();
        if (!net_buffer_has_data(NET_TYPE_RELIABLE)) {
            // Requests and their answers are plain datagrams and may be lost, so the request is
            // repeated about every 2 seconds.
            if (now - last_request > CONNECT_REQUEST_INTERVAL) {
                last_request = now;
                if (send_packet(server_address, NW_CONNECT, NW_CONNECT_SEQUENCE, now, nullptr, 0) < 0)
                    net_diagnostic(layer, "Error sending connection request! -- %d\n", WSAGetLastError());
            }
        } else {
            uint8_t packet[NET_DATAGRAM_SIZE];
            net_address sender;
            int length = net_buffer_get(packet, sizeof packet, 0, &sender, NET_TYPE_RELIABLE);
            if (length < 0) {
                net_diagnostic(layer, "recvfrom returned an error! -- %d\n", WSAGetLastError());
                return;
            }
            nw_header header;
            const uint8_t* data = nullptr;
            // nw_WorkReliable is not running here, so this loop reads the queue itself and
            // discards whatever is not the server's acknowledgement of the request, including
            // packets from other peers.
            if (nw_header_read(packet, static_cast<size_t>(length), &header, &data) && header.kind == NW_ACK &&
                header.length >= 4 && net_address_compare(sender, server_address, true) == 0 &&
                le_get_u32(data) == NW_CONNECT_SEQUENCE)
                answered = true;
        }
        if (!answered && now - start > NW_CONNECT_TIMEOUT)
            return;
    }

    int index = first_free_record(layer);
    if (index == 0)
        return;
    reliable_socket& record = layer.records[index];
    clear_record(record);
    uint32_t now = net_now();
    record.peer = server_address;
    record.last_receive_time = now;
    record.status = NW_CONNECTING;
    record.min_resend = NW_MIN_RESEND_DEFAULT;
    // Marks this program as the opening side. handle_packet then accepts a heartbeat
    // acknowledgement or data as the answer, and nw_WorkReliable repeats the heartbeat for this
    // record.
    layer.connecting_socket = index;
    if (socket_out)
        *socket_out = index;
    layer.last_heartbeat_time = now;
    if (send_packet(server_address, NW_HEARTBEAT, NW_HEARTBEAT_SEQUENCE, now, nullptr, 0) < 0) {
        clear_record(record);
        // Reset together with the record; otherwise later half-open records would be treated as
        // connections opened from here.
        layer.connecting_socket = -1;
        if (socket_out)
            *socket_out = -1;
        return;
    }
    // Must be set before the first nw_WorkReliable call: the connecting time-out counts from it,
    // and a value left from an earlier attempt could break the new record at once. It restarts the
    // count, so the time spent on the request is not included.
    layer.connect_start_time = now;
    record.last_send_time = now;
    // Each pass sleeps a millisecond: the wait must pass on a clock that only moves
    // when the program sleeps, too.
    while (record.status != NW_CONNECTED && net_now() - now <= FIRST_HEARTBEAT_WAIT) {
        nw_WorkReliable();
        if (record.status != NW_CONNECTED)
            Sleep(1);
    }
}

// Runs the protocol, then hands out the lowest waiting record and makes it connected. One
// connection is given per call, so a caller with several waiting peers calls until it gets -1.
int net_accept_reliable(net_address* address_out)
{
    net_layer& layer = net_current();
    nw_WorkReliable();
    for (int i = 1; i < NW_MAX_SOCKETS; ++i) {
        reliable_socket& record = layer.records[i];
        if (record.status != NW_WAITING)
            continue;
        record.status = NW_CONNECTED;
        if (address_out)
            *address_out = record.peer;
        char text[64];
        net_address_to_text(text, sizeof text, record.peer);
        char message[96];
        // Cut to the buffer's size if the address text is long.
        std::snprintf(message, sizeof message, "Got address from: %s\n", text);
        net_services_shared_message(message);
        return i;
    }
    return -1;
}

namespace {

// The record a message may be sent on, or null (with the diagnostic formed).
reliable_socket* sending_record(net_layer& layer, int socket)
{
    if (!layer.ready)
        return nullptr;
    if (!valid_index(socket)) {
        net_diagnostic(layer, "Invalid socket id passed to nw_NewSendReliable() -- %d\n", socket);
        return nullptr;
    }
    reliable_socket& record = layer.records[socket];
    // A connection still being opened is refused too: sending starts once the status is
    // NW_CONNECTED.
    if (record.status != NW_CONNECTED) {
        net_diagnostic(layer, "Can't send packet because of status %d in nw_SendReliable(). socket = %d\n",
                       record.status, socket);
        return nullptr;
    }
    return &record;
}

// Stores a message in the record's first free send slot under the next number: the
// slot, or null when the message is refused. A full window breaks the record; a
// message over NW_MAX_DATA bytes (or of a negative length, or without its bytes) is
// refused without touching the window.
nw_send_slot* store_message(reliable_socket& record, const void* data, int length)
{
    nw_send_slot* slot = nullptr;
    for (nw_send_slot& s : record.send) {
        if (!s.packet) {
            slot = &s;
            break;
        }
    }
    // Tested before the message itself, so with a full window even a message of bad length breaks
    // the record. net_get_reliable_send_room tells a caller beforehand how much fits.
    if (!slot) {
        record.status = NW_BROKEN;
        return nullptr;
    }
    if (length < 0 || length > NW_MAX_DATA || (length > 0 && !data))
        return nullptr;
    // A message of length 0 gets a buffer as well, since the non-null pointer is what keeps the
    // slot in use until it is acknowledged.
    slot->packet.reset(new uint8_t[NW_MAX_DATA]);
    if (length > 0)
        std::memcpy(slot->packet.get(), data, static_cast<size_t>(length));
    // A number is spent only on a message that is stored. A gap in the numbers would stall the
    // receiver, which delivers strictly in order. After 65535 the next number is 0.
    slot->sequence = record.send_sequence;
    slot->length = static_cast<uint16_t>(length);
    record.send_sequence = static_cast<uint16_t>(record.send_sequence + 1);
    return slot;
}

} // namespace

// Stores the message first and sends it second. It returns 0 when the message was refused,
// otherwise the result of the send. A negative result still leaves the message stored for
// resending, so sending it again would deliver it twice.
int nw_NewSendReliable(int socket, const void* data, int length)
{
    net_layer& layer = net_current();
    reliable_socket* record = sending_record(layer, socket);
    if (!record)
        return 0;
    nw_send_slot* slot = store_message(*record, data, length);
    if (!slot)
        return 0;
    uint32_t now = net_now();
    int result = send_packet(record->peer, NW_DATA, slot->sequence, now, slot->packet.get(), slot->length);
    slot->send_time = result == -2 ? now - WOULD_BLOCK_BACKDATE : now;
    return result;
}

// Sends up to 32 messages per system batch and returns how many were stored, not how many went
// out. With 70 messages and no trouble the batches are 32, 32 and 6. If the message at index 40 is
// refused, the second batch ends at 8 and 40 is returned; the caller still owns the messages from
// there on.
int nw_send_reliable_batch(int socket, const void* const* messages, const int* lengths, int count)
{
    net_layer& layer = net_current();
    reliable_socket* record = sending_record(layer, socket);
    if (!record || !messages || !lengths || count <= 0)
        return 0;
    constexpr int BATCH = 32;
    uint8_t datagrams[BATCH][1 + NW_MAX_PACKET];
    win32_datagram batch[BATCH];
    nw_send_slot* slots[BATCH];
    sockaddr_in to = net_to_sockaddr(record->peer);
    int taken = 0;
    while (taken < count) {
        uint32_t now = net_now();
        int n = 0;
        for (; n < BATCH && taken + n < count; ++n) {
            nw_send_slot* slot = store_message(*record, messages[taken + n], lengths[taken + n]);
            if (!slot)
                break;
            slot->send_time = now - WOULD_BLOCK_BACKDATE;  // until it has gone out
            slots[n] = slot;
            datagrams[n][0] = NET_TYPE_RELIABLE;
            int size = nw_packet_write(datagrams[n] + 1, nw_header{ NW_DATA, 0, slot->sequence, slot->length, now },
                                       slot->packet.get());
            batch[n] = win32_datagram{ datagrams[n], size + 1, 0, to };
        }
        int sent = n > 0 && layer.socket != INVALID_SOCKET ? win32_sendto_batch(layer.socket, batch, n) : 0;
        // A failed batch counts as nothing sent; its slots keep their back-dated times and are
        // picked up by the resend check.
        sent = std::max(sent, 0);
        for (int i = 0; i < sent; ++i) {
            slots[i]->send_time = now;
            net_stats_add(static_cast<uint32_t>(batch[i].size), NET_DATAGRAM_OVERHEAD, true, true);
        }

        // Counts messages that were stored but not sent as well, since the record now takes care
        // of them.
        taken += n;
        if (n < BATCH || (n > 0 && sent < n))
            break;  // a message was refused, or the socket took no more: the rest wait for resending
    }
    return taken;
}

namespace {

// The connected or connecting record a receive takes from, after the protocol work
// (which runs on every call, so resends, keep-alives, time-outs and closes go on
// while a run of stored packets is taken); null with the diagnostic formed.
reliable_socket* receiving_record(net_layer& layer, int socket, bool* bad_index)
{
    *bad_index = !valid_index(socket);
    if (*bad_index) {
        net_diagnostic(layer, "Invalid socket id passed to nw_NewReceiveReliable() -- %d\n", socket);
        return nullptr;
    }
    // The reference stays good across the call below, but the record may be closed or broken by
    // it, which is why the status is checked afterwards.
    reliable_socket& record = layer.records[socket];
    nw_WorkReliable();
    if (record.status != NW_CONNECTED && record.status != NW_CONNECTING) {
        net_diagnostic(layer, "Can't receive packet because it isn't connected in nw_ReceiveReliable(). socket = %d\n",
                       socket);
        return nullptr;
    }
    return &record;
}

// Takes the stored packet that is due into buffer: its length, or -1 when none is.
// The record closes after the last one due once its peer has closed.
int take_due(reliable_socket& record, int socket, void* buffer)
{
    for (nw_receive_slot& slot : record.receive) {
        // Packets may lie in the slots in arrival order. With 7 expected and the slots holding 8
        // then 7, this takes 7, and the next call takes 8.
        if (!slot.data || slot.sequence != record.receive_sequence)
            continue;
        // Kept in a local because closing the record below clears the slot.
        int length = static_cast<int>(slot.length);
        // The buffer needs room for NW_MAX_DATA bytes. With a null buffer the packet is still used
        // up and its length returned.
        if (buffer && length > 0)
            std::memcpy(buffer, slot.data.get(), slot.length);
        slot.data.reset();
        record.receive_sequence = static_cast<uint16_t>(record.receive_sequence + 1);
        if (record.peer_closed && !holds_sequence(record, record.receive_sequence))
            close_record(socket, false);
        return length;
    }
    return -1;
}

} // namespace

// Takes at most one packet. The result 0 covers three cases: nothing due, a record that cannot
// receive, and a packet of length 0. Callers that must tell an empty packet apart can use
// nw_receive_reliable_batch.
int nw_NewReceiveReliable(int socket, void* buffer)
{
    bool bad_index = false;
    reliable_socket* record = receiving_record(net_current(), socket, &bad_index);
    if (!record)
        return bad_index ? -1 : 0;
    return std::max(take_due(*record, socket, buffer), 0);
}

// Runs the protocol once, then takes up to max packets in order. Packet i starts at i *
// NW_MAX_DATA in buffers, whatever the lengths, so buffers must hold max * NW_MAX_DATA bytes. An
// empty packet counts and gets length 0.
int nw_receive_reliable_batch(int socket, void* buffers, int* lengths, int max)
{
    bool bad_index = false;
    reliable_socket* record = receiving_record(net_current(), socket, &bad_index);
    if (!record)
        return bad_index ? -1 : 0;
    int taken = 0;
    // the record is free again once a closed peer's last packet was taken
    while (taken < max && buffers && lengths && record->status != NW_FREE) {
        int length = take_due(*record, socket, static_cast<uint8_t*>(buffers) + static_cast<size_t>(taken) * NW_MAX_DATA);
        if (length < 0)
            break;
        lengths[taken++] = length;
    }
    return taken;
}

// Drops a connection with its unacknowledged and undelivered packets, and sets the caller's index
// to -1 when the layer is ready. The close message is sent once and not resent; if it is lost, the
// peer has to find out by its silence time-out.
void nw_NewCloseSocket(int* socket_ptr, bool send_close)
{
    net_layer& layer = net_current();
    if (!socket_ptr)
        return;
    int socket = *socket_ptr;
    if (!valid_index(socket)) {
        net_diagnostic(layer, "Invalid socket id passed to nw_NewCloseSocket() -- %d\n", socket);
        return;
    }
    net_diagnostic(layer, "Closing socket %d\n", socket);
    reliable_socket& record = layer.records[socket];
    for (nw_send_slot& slot : record.send)
        slot.packet.reset();
    for (nw_receive_slot& slot : record.receive)
        slot.data.reset();
    // Otherwise heartbeats and the connecting time-out would apply to whichever connection used
    // this record next.
    if (layer.connecting_socket == socket)
        layer.connecting_socket = -1;
    if (layer.ready) {
        // Sent before clear_record wipes the peer's address. A free record has no peer to tell.
        if (send_close && record.status != NW_FREE)
            send_packet(record.peer, NW_CLOSE, NW_CONNECT_SEQUENCE, net_now(), nullptr, 0);
        *socket_ptr = -1;
        clear_record(record);
    }
}

// Goes through the whole table, since one address can hold more than one record.
void net_close_by_address(const net_address& address, bool send_close)
{
    net_layer& layer = net_current();
    for (int i = 1; i < NW_MAX_SOCKETS; ++i) {
        reliable_socket& record = layer.records[i];
        if (record.status != NW_FREE && net_address_compare(record.peer, address, true) == 0) {
            int socket = i;
            nw_NewCloseSocket(&socket, send_close);
        }
    }
}

int net_get_reliable_socket_status(int socket)
{
    net_layer& layer = net_current();
    // record 0 is never given out, but it is a record: its status (free) is answered
    if (socket < 0 || socket >= NW_MAX_SOCKETS) {
        net_diagnostic(layer, "Invalid socket id passed to net_get_reliable_socket_status() -- %d\n", socket);
        return -1;
    }
    return layer.records[socket].status;
}

// How many messages can be sent now without breaking the window or outrunning the receiver. The
// receiver ignores numbers NW_RECEIVE_DISTANCE or more ahead of the one it expects, and that may
// still be the oldest unanswered one. The status is not checked, so a free record reports room
// too.
int net_get_reliable_send_room(int socket)
{
    if (!valid_index(socket))
        return -1;
    const reliable_socket& record = net_current().records[socket];
    int free_slots = 0;
    int span = 0;  // numbers from the oldest unanswered packet to the next one
    for (const nw_send_slot& slot : record.send) {
        if (!slot.packet)
            ++free_slots;
        else
            span = std::max(span, static_cast<int>(static_cast<uint16_t>(record.send_sequence - slot.sequence)));
    }
    return std::max(0, std::min(free_slots, NW_RECEIVE_DISTANCE - span));
}

// Counts the messages still held for resending; 0 means the peer has acknowledged everything
// stored so far.
int net_get_reliable_unacked(int socket)
{
    if (!valid_index(socket))
        return -1;
    const reliable_socket& record = net_current().records[socket];
    return static_cast<int>(std::count_if(std::begin(record.send), std::end(record.send),
                                          [](const nw_send_slot& s) { return s.packet != nullptr; }));
}

// 0 means no ping is known yet; -1 means a bad index.
int net_get_ping(int socket)
{
    if (!valid_index(socket))
        return -1;
    return net_current().records[socket].mean_ping;
}

void net_set_ping(int socket, int ms)
{
    if (!valid_index(socket))
        return;
    reliable_socket& record = net_current().records[socket];
    // A given ping is only a starting value for the resend interval. Once enough samples have
    // arrived the measured one stands and this call changes nothing.
    if (record.ping_count < NW_PING_SAMPLES)
        record.mean_ping = ms;
}

// A value below the floor is ignored, not raised to it. The setting lasts until the record is
// cleared, and it has no effect while the ping is 0, where nw_resend_interval uses the default.
void net_set_min_resend_interval(int socket, int ms)
{
    if (!valid_index(socket) || ms < static_cast<int>(NW_MIN_RESEND_FLOOR))
        return;
    net_current().records[socket].min_resend = static_cast<uint32_t>(ms);
}
