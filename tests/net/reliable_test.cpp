// Reliable connections: the header, the handshake from both sides, acknowledgement
// rules, resend timing, keep-alives, time-outs, the send window and closing. The
// layer under test runs on the test clock; its peer is a raw socket of the test.
#include "qsdk/net/net.h"
#include "tests/net/net_peer.h"

#include "qsdk/console/console.h"
#include "qsdk/os/byte_order.h"
#include "qsdk/os/load_progress.h"
#include "qsdk/parse/format_message.h"

#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tarn_net;

namespace {

// Fills a header in wire order: kind, a byte left zero, sequence, length, time. The length is
// taken as given and not from any data, so a test can declare more bytes than it sends.
nw_header hdr(uint8_t kind, uint16_t sequence, uint16_t length = 0, uint32_t time = 0)
{
    return nw_header{ kind, 0, sequence, length, time };
}

// The data of an acknowledgement: the acknowledged number as four little-endian bytes. That number
// travels here and not in the header, whose own sequence the tests leave at 0.
std::vector<uint8_t> u32_data(uint32_t value)
{
    std::vector<uint8_t> out(4);
    le_put_u32(out.data(), value);
    return out;
}

std::vector<uint8_t> text(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The layer (default instance) started on the test clock on a free port.
uint16_t start_server()
{
    // The test clock is running before the layer starts, so the time-outs checked later depend on
    // advance() and not on how busy the machine is.
    start_test_clock();
    return init_on_free_port();
}

// Runs the layer until the raw peer receives a reliable packet.
std::optional<packet> work_for_packet(raw_peer& peer, int ms = 1000)
{
    std::optional<packet> got;
    // The predicate polls without waiting and keeps what it got, so the packet that ends the loop
    // is the one returned. When the time runs out the result is empty, and callers have to check
    // it before use.
    work_until([&] { return (got = peer.receive_packet(0)).has_value(); }, ms);
    return got;
}

// The raw peer opens a connection to the layer, which accepts it: its index.
int accept_raw(raw_peer& client, uint16_t port)
{
    // First half of the handshake: the request alone leaves the record half open (NW_CONNECTING).
    // The times 1111 and 2222 are arbitrary but different, so each answer can be seen to echo the
    // time of the packet it belongs to.
    client.send_packet(port, hdr(NW_CONNECT, NW_CONNECT_SEQUENCE, 0, 1111));
    auto ack = work_for_packet(client);
    EXPECT_TRUE(ack);
    // The fatal ASSERT macros need a function returning void, so a missing answer is recorded by
    // EXPECT and then left by hand, before the empty optional is read.
    if (!ack)
        return -1;
    EXPECT_EQ(ack->header.kind, NW_ACK);
    EXPECT_EQ(ack->acknowledged(), NW_CONNECT_SEQUENCE);
    EXPECT_EQ(ack->header.time, 1111u);
    // Second half: with the heartbeat answered as well, net_accept_reliable can hand out the
    // record. Both acknowledgements are taken off the raw socket here, so a test starts with
    // neither in its way.
    client.send_packet(port, hdr(NW_HEARTBEAT, NW_HEARTBEAT_SEQUENCE, 0, 2222));
    auto beat = work_for_packet(client);
    EXPECT_TRUE(beat);
    if (!beat)
        return -1;
    EXPECT_EQ(beat->acknowledged(), NW_HEARTBEAT_SEQUENCE);
    EXPECT_EQ(beat->header.time, 2222u);
    net_address from{};
    int index = net_accept_reliable(&from);
    EXPECT_EQ(from.port, client.port());
    EXPECT_EQ(net_get_reliable_socket_status(index), NW_CONNECTED);
    EXPECT_EQ(std::string(message_text()), "Got address from: IP: 127.0.0.1:" + std::to_string(client.port()) + "\n");
    return index;
}

// The declared length is the real size of the text, even when that is over NW_MAX_DATA. An empty
// string makes a valid packet of length 0.
void send_data(raw_peer& client, uint16_t port, uint16_t sequence, const std::string& s, uint32_t time = 0)
{
    client.send_packet(port, hdr(NW_DATA, sequence, static_cast<uint16_t>(s.size()), time), text(s));
}

// Sends a packet that must be acknowledged, and answers the acknowledged numbers the
// peer saw up to and including the sentinel's: what came before it was not answered.
std::vector<uint32_t> acks_until_sentinel(raw_peer& client, uint16_t port, uint16_t sentinel)
{
    // The sentinel must be a number the layer will answer, so one inside the receive window. It is
    // stored like other data, and tests later find the text "sentinel" at that place in the
    // delivery order.
    send_data(client, port, sentinel, "sentinel");
    std::vector<uint32_t> seen;
    // At most 20 packets are read, so a sentinel that is never answered ends the loop too. The
    // list then lacks its last number and the caller's comparison fails.
    for (int i = 0; i < 20; ++i) {
        auto p = work_for_packet(client);
        if (!p)
            break;
        // The layer's own data and resends may arrive in between; they are skipped and not counted
        // as answers.
        if (p->header.kind != NW_ACK)
            continue;
        seen.push_back(p->acknowledged());
        if (p->acknowledged() == sentinel)
            break;
    }
    return seen;
}

// An empty result stands for three cases: nothing due, an error, or an empty message taken. Tests
// that must tell them apart call nw_NewReceiveReliable themselves.
std::string receive_text(int socket)
{
    char buffer[NW_MAX_DATA];
    int n = nw_NewReceiveReliable(socket, buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The packet is 13 bytes: a header of 10 and 3 of data. Numbers are little-endian, so sequence
// 0xBEEF is written as EF BE and length 3 as 3, 0.
TEST(nw_header, reads_what_it_writes_and_checks_lengths)
{
    uint8_t packet[NW_MAX_PACKET];
    nw_header h{ NW_DATA, 0, 0xBEEF, 3, 0x01020304 };
    ASSERT_EQ(nw_packet_write(packet, h, "abc"), 13);
    const uint8_t expect[] = { 1, 0, 0xEF, 0xBE, 3, 0, 4, 3, 2, 1, 'a', 'b', 'c' };
    EXPECT_EQ(std::memcmp(packet, expect, sizeof expect), 0);

    // The header declares 3 bytes of data, so 13 is the least size accepted. At 20 the surplus is
    // ignored and the length stays 3; 12 and 10 hold less than declared, and 9 and 0 not even a
    // header.
    struct case_ {
        size_t size;
        bool ok;
    } cases[] = { { 13, true }, { 20, true }, { 12, false }, { 10, false }, { 9, false }, { 0, false } };
    for (const case_& c : cases) {
        nw_header out{};
        const uint8_t* data = nullptr;
        EXPECT_EQ(nw_header_read(packet, c.size, &out, &data), c.ok) << c.size;
        if (c.ok) {
            EXPECT_EQ(out.sequence, 0xBEEF);
            EXPECT_EQ(out.length, 3);
            EXPECT_EQ(out.time, 0x01020304u);
            EXPECT_EQ(data, packet + NW_HEADER_SIZE);
        }
    }
}

// A ping above the minimum gives five quarters of it: 800 gives 1000, 3000 gives 3750. Otherwise
// the minimum holds, so 700 against 750 stays 750 although five quarters would be 875. A ping of 0
// or above 3000 is not used and gives 750, even when the minimum is 333.
TEST(nw_resend_interval, follows_the_mean_ping)
{
    struct case_ {
        int32_t ping;
        uint32_t min_resend;
        uint32_t interval;
    } cases[] = {
        { 65, 750, 750 }, { 65, 333, 333 }, { 700, 750, 750 }, { 800, 750, 1000 },
        { 0, 333, 750 },  { 3001, 333, 750 }, { 3000, 333, 3750 }, { 100, 333, 333 }, { 300, 200, 375 },
    };
    for (const case_& c : cases)
        EXPECT_EQ(nw_resend_interval(c.ping, c.min_resend), c.interval) << c.ping << " " << c.min_resend;
}

TEST(nw_reliable, server_accepts_and_answers_a_duplicate_request_without_a_second_record)
{
    uint16_t port = start_server();
    raw_peer client;
    EXPECT_EQ(net_accept_reliable(nullptr), -1);
    int socket = accept_raw(client, port);
    // The first record given out is 1, since record 0 is never used. Several tests below rely on
    // this and write the index 1 directly in their lambdas.
    EXPECT_EQ(socket, 1);

    // The same request with a new time: the answer must carry 3333 and not the first request's
    // 1111. Record 2 staying free and nothing more to accept show that no second record was made.
    client.send_packet(port, hdr(NW_CONNECT, NW_CONNECT_SEQUENCE, 0, 3333));
    auto again = work_for_packet(client);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->acknowledged(), NW_CONNECT_SEQUENCE);
    EXPECT_EQ(again->header.time, 3333u);
    EXPECT_STREQ(net_last_diagnostic(), "Received duplicate connection request: 1\n");
    EXPECT_EQ(net_get_reliable_socket_status(2), NW_FREE);
    EXPECT_EQ(net_accept_reliable(nullptr), -1);

    console_init(false);
    net_print_reliable_sockets();
    int last = console_write_index();
    // Counts lines back from the console's write position. The console is a ring, so
    // CONSOLE_NUM_LINES is added before the remainder: with last at 1, three lines back would
    // otherwise be the negative index -2.
    auto line = [&](int back) { return std::string(console_line_text((last - back + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES)); };
    EXPECT_EQ(line(3), "socket (1)");
    EXPECT_EQ(line(2), "  address : 127.0.0.1");
    EXPECT_EQ(line(1), "  ping : 0");
}

TEST(nw_reliable, data_is_acknowledged_only_when_kept_and_delivered_in_order)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);

    send_data(client, port, 80, "far ahead");        // ignored, not answered
    send_data(client, port, 5, "five");              // stored out of order
    // The header declares 50 bytes but 5 follow, so the packet fails the length check. Number 6
    // goes unanswered and stays open for a proper packet, which the last sentinel below provides.
    client.send_packet(port, hdr(NW_DATA, 6, 50), text("short"));  // declares more than it holds
    std::string too_long(NW_MAX_DATA + 1, 'x');
    send_data(client, port, 7, too_long);            // over the largest size: not kept
    // Of the five packets sent, those kept are answered, in order of arrival: 5 and then the
    // sentinel 3. An answer tells the sender to drop its copy, so answering a packet that was not
    // kept would lose it for good.
    EXPECT_EQ(acks_until_sentinel(client, port, 3), (std::vector<uint32_t>{ 5, 3 }));
    EXPECT_EQ(receive_text(socket), "");             // 0 is still missing

    send_data(client, port, 0, "zero");
    send_data(client, port, 1, "one");
    send_data(client, port, 2, "two");
    EXPECT_EQ(acks_until_sentinel(client, port, 4), (std::vector<uint32_t>{ 0, 1, 2, 4 }));
    // Delivery goes by number and not by arrival: 0, 1 and 2, the sentinels at 3 and 4, then the
    // "five" that had been waiting since the start.
    for (const char* expect : { "zero", "one", "two", "sentinel", "sentinel", "five" })
        EXPECT_EQ(receive_text(socket), expect);
    EXPECT_EQ(receive_text(socket), "");

    // delivered already: answered again, not stored again
    send_data(client, port, 2, "two again");
    EXPECT_EQ(acks_until_sentinel(client, port, 6), (std::vector<uint32_t>{ 2, 6 }));
    EXPECT_EQ(receive_text(socket), "sentinel");
    EXPECT_EQ(receive_text(socket), "");
}

TEST(nw_reliable, a_packet_delivered_long_ago_is_answered_again)
{
    // its answer was lost and the sender kept its copy while the link moved on: left
    // unanswered, the sender would resend it until the numbers wrap and it passed
    // for new
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    // Each message is taken before the next is sent, so the receiver ends up expecting number 100.
    // Number 5 then lies 95 behind, further back than the receive window is wide.
    for (uint16_t i = 0; i < 100; ++i) {
        send_data(client, port, i, "m" + std::to_string(i));
        ASSERT_TRUE(work_until([&] { return receive_text(socket) == "m" + std::to_string(i); })) << i;
    }
    // Discards the answers to the hundred messages; otherwise the list below would begin with them
    // and not with the repeated 5.
    client.drain();
    send_data(client, port, 5, "m5");
    EXPECT_EQ(acks_until_sentinel(client, port, 100), (std::vector<uint32_t>{ 5, 100 }));
    EXPECT_EQ(receive_text(socket), "sentinel");
    EXPECT_EQ(receive_text(socket), "");
}

TEST(nw_reliable, packets_from_another_sender_are_not_taken)
{
    uint16_t port = start_server();
    raw_peer client, stranger;
    int socket = accept_raw(client, port);
    // The stranger uses number 0, the very number the connection expects next. Had its packet been
    // stored, the friend's 0 would count as a duplicate and "intruder" would be delivered in its
    // place.
    send_data(stranger, port, 0, "intruder");
    EXPECT_FALSE(work_for_packet(stranger, 200));
    char expect[64];
    net_address_to_text(expect, sizeof expect, stranger.address());
    EXPECT_EQ(std::string(net_last_diagnostic()), std::string("Received from ") + expect + "\n");
    EXPECT_EQ(receive_text(socket), "");
    send_data(client, port, 0, "friend");
    EXPECT_EQ(acks_until_sentinel(client, port, 1), (std::vector<uint32_t>{ 0, 1 }));
    EXPECT_EQ(receive_text(socket), "friend");
}

TEST(nw_reliable, keep_alive_after_ten_quiet_seconds_and_broken_after_forty)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    // A send returns one more than the size of the packet: 10 of header, 2 of data and 1 make 13.
    // The result is thus above 0 for an accepted message, and 0 means refused.
    EXPECT_EQ(nw_NewSendReliable(socket, "hi", 2), 13);
    auto data = client.receive_packet(1000);
    ASSERT_TRUE(data);
    // The raw peer answers as the layer itself does: its own sequence 0, the time of the data
    // echoed, and the number of the data as the payload.
    client.send_packet(port, hdr(NW_ACK, 0, 4, data->header.time), u32_data(data->header.sequence));
    work_until([] { return net_get_reliable_unacked(1) == 0; });
    client.drain();

    advance(NW_KEEP_ALIVE_AFTER);  // exactly 10 s: not yet
    nw_WorkReliable();
    EXPECT_FALSE(client.receive_packet(100));
    advance(1);
    auto keep_alive = work_for_packet(client);
    ASSERT_TRUE(keep_alive);
    EXPECT_EQ(keep_alive->header.kind, NW_KEEP_ALIVE);
    EXPECT_EQ(keep_alive->header.sequence, 0);

    // the peer's keep-alive holds the connection up; then it goes quiet
    client.send_packet(port, hdr(NW_KEEP_ALIVE, 0));
    // A predicate that never holds just runs the layer for the 50 ms, long enough for it to read
    // the keep-alive.
    work_until([] { return false; }, 50);
    // Silence is counted from the last packet heard from the peer. Exactly NW_SILENCE_TIMEOUT is
    // still allowed; one millisecond more breaks the connection. The record then stays as
    // NW_BROKEN, and sends on it return 0.
    advance(NW_SILENCE_TIMEOUT);
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTED);
    advance(1);
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_BROKEN);
    EXPECT_STREQ(net_last_diagnostic(), "Reliable Socket (1) timed out in nw_WorkReliable().\n");
    EXPECT_EQ(nw_NewSendReliable(socket, "x", 1), 0);
}

TEST(nw_reliable, ten_acknowledgements_set_the_mean_ping_and_the_resend_time)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    // Answer k comes 10 * k ms after its send, so the samples differ, from 10 to 100 ms. The
    // result 65 therefore cannot be simply the first or the last of them.
    for (uint32_t k = 1; k <= 10; ++k) {
        ASSERT_GT(nw_NewSendReliable(socket, "p", 1), 0);
        auto p = client.receive_packet(1000);
        ASSERT_TRUE(p);
        advance(10 * k);
        client.send_packet(port, hdr(NW_ACK, 0, 4, p->header.time), u32_data(p->header.sequence));
        ASSERT_TRUE(work_until([] { return net_get_reliable_unacked(1) == 0; }));
    }
    EXPECT_EQ(net_get_ping(socket), 65);
    net_set_ping(socket, 500);  // ignored once ten samples are in
    EXPECT_EQ(net_get_ping(socket), 65);

    // The order of the cases matters: the refused 200 leaves the 333 of the case before it in
    // force. The mean ping of 65 is below each minimum, so the interval equals the minimum.
    struct case_ {
        int min_resend;
        uint32_t interval;
    } cases[] = { { 750, 750 }, { 333, 333 }, { 200, 333 } };  // 200 is below the floor: ignored
    for (const case_& c : cases) {
        net_set_min_resend_interval(socket, c.min_resend);
        client.drain();
        ASSERT_GT(nw_NewSendReliable(socket, "r", 1), 0);
        auto first = client.receive_packet(1000);
        ASSERT_TRUE(first);
        // One millisecond short of the interval nothing may be resent; the next millisecond makes
        // it due.
        advance(c.interval - 1);
        nw_WorkReliable();
        EXPECT_FALSE(client.receive_packet(50)) << c.min_resend;
        advance(1);
        auto again = work_for_packet(client);
        ASSERT_TRUE(again) << c.min_resend;
        EXPECT_EQ(again->header.kind, NW_DATA);
        EXPECT_EQ(again->header.sequence, first->header.sequence);
        // A resend keeps its number but carries the time at which it goes out again, so the ping
        // measured from its answer does not include the wait before the resend.
        EXPECT_EQ(again->header.time, first->header.time + c.interval);
        client.send_packet(port, hdr(NW_ACK, 0, 4, again->header.time), u32_data(again->header.sequence));
        ASSERT_TRUE(work_until([] { return net_get_reliable_unacked(1) == 0; }));
    }
}

TEST(nw_reliable, preset_ping_sets_the_interval_until_samples_come)
{
    // With the default minimum of 750 ms, a preset of 700 lies below it and gives 750, while 800
    // lies above it and gives 800 * 5 / 4 = 1000.
    struct case_ {
        int ping;
        uint32_t interval;
    } cases[] = { { 700, 750 }, { 800, 1000 } };
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    for (const case_& c : cases) {
        net_set_ping(socket, c.ping);
        client.drain();
        ASSERT_GT(nw_NewSendReliable(socket, "r", 1), 0);
        auto first = client.receive_packet(1000);
        ASSERT_TRUE(first);
        advance(c.interval - 1);
        nw_WorkReliable();
        EXPECT_FALSE(client.receive_packet(50)) << c.ping;
        advance(1);
        auto again = work_for_packet(client);
        ASSERT_TRUE(again) << c.ping;
        // the answer's ping sample is dropped again by the next preset
        client.send_packet(port, hdr(NW_ACK, 0, 4, again->header.time), u32_data(again->header.sequence));
        ASSERT_TRUE(work_until([] { return net_get_reliable_unacked(1) == 0; }));
    }
}

TEST(nw_reliable, the_seventy_sixth_unacknowledged_send_breaks_the_connection)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    for (int i = 0; i < NW_WINDOW; ++i)
        ASSERT_GT(nw_NewSendReliable(socket, "w", 1), 0) << i;
    // The room is reckoned from the receiver's distance, 74 on a new record, while the window
    // itself takes 75 sends. A caller that keeps to the room therefore stops before the send that
    // breaks the connection.
    EXPECT_EQ(net_get_reliable_send_room(socket), 0);
    EXPECT_EQ(nw_NewSendReliable(socket, "w", 1), 0);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_BROKEN);
}

// The full window is checked before the length. With space left, the same oversized message is
// merely refused and the connection stays up, as refused_sends_and_bad_indices shows.
TEST(nw_reliable, a_full_window_breaks_the_connection_whatever_the_length)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    for (int i = 0; i < NW_WINDOW; ++i)
        ASSERT_GT(nw_NewSendReliable(socket, "w", 1), 0) << i;
    std::string big(NW_MAX_DATA + 1, 'b');
    EXPECT_EQ(nw_NewSendReliable(socket, big.data(), NW_MAX_DATA + 1), 0);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_BROKEN);
}

TEST(nw_reliable, an_empty_message_goes_out_and_is_delivered_as_length_zero)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    // Even an empty message returns 11, so the sender can tell it from a refused one. It takes a
    // number and waits for its answer like other data.
    EXPECT_EQ(nw_NewSendReliable(socket, "", 0), NW_HEADER_SIZE + 1);
    auto p = client.receive_packet(1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.kind, NW_DATA);
    EXPECT_EQ(p->header.length, 0);
    EXPECT_EQ(net_get_reliable_unacked(socket), 1);

    send_data(client, port, 0, "");
    send_data(client, port, 1, "after");
    EXPECT_EQ(acks_until_sentinel(client, port, 2), (std::vector<uint32_t>{ 0, 1, 2 }));
    char buffer[NW_MAX_DATA];
    // A result of 0 means either nothing due or an empty message taken. That the next call yields
    // "after" proves it was the message: had it not been taken, number 1 could not follow.
    EXPECT_EQ(nw_NewReceiveReliable(socket, buffer), 0);  // the empty one, taken
    EXPECT_EQ(receive_text(socket), "after");
    EXPECT_EQ(receive_text(socket), "sentinel");
}

TEST(nw_reliable, the_receive_window_ends_seventy_three_ahead)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    send_data(client, port, NW_RECEIVE_DISTANCE, "just outside");  // 74 ahead: ignored, unanswered
    // With 0 expected next, the highest number kept is 73. Packet 74 gets no answer, so a real
    // sender would keep its copy and resend it once the window has moved.
    send_data(client, port, NW_RECEIVE_DISTANCE - 1, "last inside");
    EXPECT_EQ(acks_until_sentinel(client, port, 1), (std::vector<uint32_t>{ NW_RECEIVE_DISTANCE - 1, 1 }));
    for (uint16_t i = 0; i < NW_RECEIVE_DISTANCE - 1; ++i) {
        // Number 1 is already taken by the sentinel; the loop fills in 0 and 2 to 72, which leaves
        // no gap before "last inside" at 73.
        if (i != 1)
            send_data(client, port, i, "m");
    }
    client.drain();
    EXPECT_EQ(receive_text(socket), "m");
    EXPECT_EQ(receive_text(socket), "sentinel");
    // The receive call sits inside work_until because some of these packets may still be waiting
    // in the socket. Each must be exactly "m"; number 73 comes after the loop.
    for (int i = 2; i < NW_RECEIVE_DISTANCE - 1; ++i)
        ASSERT_TRUE(work_until([&] { return receive_text(socket) == "m"; })) << i;
    EXPECT_EQ(receive_text(socket), "last inside");
    EXPECT_EQ(receive_text(socket), "");  // 74 was never kept
}

TEST(nw_reliable, taking_stored_packets_keeps_resends_and_time_outs_going)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    for (uint16_t i = 0; i < 3; ++i)
        send_data(client, port, i, "stored" + std::to_string(i));
    // One message of the layer's own stays unanswered on purpose, so that there is something to
    // resend while received packets are waiting.
    ASSERT_GT(nw_NewSendReliable(socket, "mine", 4), 0);
    EXPECT_EQ(acks_until_sentinel(client, port, 3).back(), 3u);
    client.drain();

    // each call that takes a stored packet also resends what is due
    advance(NW_MIN_RESEND_DEFAULT);
    EXPECT_EQ(receive_text(socket), "stored0");
    auto again = client.receive_packet(1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.kind, NW_DATA);
    EXPECT_EQ(std::string(again->data.begin(), again->data.end()), "mine");

    // and times the connection out though packets are still stored
    advance(NW_SILENCE_TIMEOUT + 1);
    // "stored1", "stored2" and the sentinel are still held, but the call finds the peer silent for
    // too long, breaks the connection and delivers none of them.
    EXPECT_EQ(receive_text(socket), "");
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_BROKEN);
}

TEST(nw_reliable, a_record_reused_after_its_peer_closed_starts_afresh)
{
    uint16_t port = start_server();
    raw_peer first, second;
    int a = accept_raw(first, port);
    // the first peer leaves a gap, closes while a packet is still to be delivered,
    // and leaves one of ours unanswered
    send_data(first, port, 0, "old0");
    send_data(first, port, 2, "old2");
    ASSERT_GT(nw_NewSendReliable(a, "unanswered", 10), 0);
    first.send_packet(port, hdr(NW_CLOSE, NW_CONNECT_SEQUENCE));
    ASSERT_TRUE(work_until([&] { return net_get_reliable_socket_status(a) == NW_CONNECTED; }));
    // Number 1 never arrived and the peer has closed, so "old2" behind the gap can no longer
    // become due. Taking "old0" frees the record and "old2" is dropped with it.
    EXPECT_EQ(receive_text(a), "old0");  // the last one due: the record closes after it
    EXPECT_EQ(net_get_reliable_socket_status(a), NW_FREE);
    first.drain();

    int b = accept_raw(second, port);
    // The rest of the test depends on getting the same record again; with another one, nothing
    // left over from the first peer could show.
    ASSERT_EQ(b, a);
    EXPECT_EQ(net_get_reliable_unacked(b), 0);
    EXPECT_EQ(net_get_reliable_send_room(b), NW_RECEIVE_DISTANCE);
    EXPECT_EQ(net_get_ping(b), 0);
    second.drain();
    // numbering starts again from 0 on both sides, and nothing of the first peer's shows
    send_data(second, port, 0, "new0");
    send_data(second, port, 1, "new1");
    EXPECT_EQ(acks_until_sentinel(second, port, 2), (std::vector<uint32_t>{ 0, 1, 2 }));
    EXPECT_EQ(receive_text(b), "new0");
    EXPECT_EQ(receive_text(b), "new1");
    EXPECT_EQ(receive_text(b), "sentinel");
    EXPECT_EQ(receive_text(b), "");
    EXPECT_EQ(net_get_reliable_socket_status(b), NW_CONNECTED);  // the first peer's close is not carried over
    ASSERT_GT(nw_NewSendReliable(b, "hello", 5), 0);
    auto p = second.receive_packet(1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.sequence, 0);
    EXPECT_EQ(std::string(p->data.begin(), p->data.end()), "hello");
    // Long enough for the first peer's packet to be due, had it survived. What is resent now is
    // "hello", and that goes to the second peer.
    advance(NW_MIN_RESEND_DEFAULT);
    nw_WorkReliable();
    EXPECT_FALSE(first.receive_packet(0));  // the first peer's unanswered packet is not resent
}

TEST(nw_reliable, a_batch_of_sends_goes_out_in_order_and_stops_at_a_refused_message)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    std::string big(NW_MAX_DATA + 1, 'b');
    const void* messages[] = { "one", "two", "three", big.data(), "never" };
    const int lengths[] = { 3, 3, 5, NW_MAX_DATA + 1, 5 };
    // The fourth message is over the largest size, so the batch stops there and returns 3, the
    // count accepted. The fifth is not sent although it is valid by itself: skipping ahead would
    // leave a hole in the caller's order.
    EXPECT_EQ(nw_send_reliable_batch(socket, messages, lengths, 5), 3);
    EXPECT_EQ(net_get_reliable_unacked(socket), 3);
    for (uint16_t i = 0; i < 3; ++i) {
        auto p = client.receive_packet(1000);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->header.kind, NW_DATA);
        EXPECT_EQ(p->header.sequence, i);
        EXPECT_EQ(std::string(p->data.begin(), p->data.end()), std::string(static_cast<const char*>(messages[i])));
    }
    EXPECT_FALSE(client.receive_packet(0));
    // The refused message used up no number: this one gets 3, directly after the batch's 0, 1 and
    // 2. The result is 10 + 4 + 1 = 15.
    EXPECT_EQ(nw_NewSendReliable(socket, "four", 4), 15);
    auto p = client.receive_packet(1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.sequence, 3);
    EXPECT_EQ(nw_send_reliable_batch(0, messages, lengths, 1), 0);
    EXPECT_EQ(nw_send_reliable_batch(2, messages, lengths, 1), 0);  // not connected
}

TEST(nw_reliable, a_batch_receive_takes_what_is_due_in_order_and_stops_at_a_gap)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    for (uint16_t i : { 0, 1, 2, 4 })
        send_data(client, port, i, "m" + std::to_string(i));
    send_data(client, port, 5, "");  // an empty message counts as one
    // One row of NW_MAX_DATA bytes for each message, with its length in the same place of lengths.
    // The rows are not terminated, so text_of goes by the length.
    static uint8_t buffers[4][NW_MAX_DATA];
    int lengths[4] = {};
    auto text_of = [&](int i) { return std::string(reinterpret_cast<char*>(buffers[i]), static_cast<size_t>(lengths[i])); };
    EXPECT_EQ(nw_receive_reliable_batch(socket, buffers, lengths, 2), 2);  // at most as many as asked
    EXPECT_EQ(text_of(0), "m0");
    EXPECT_EQ(text_of(1), "m1");
    EXPECT_EQ(nw_receive_reliable_batch(socket, buffers, lengths, 4), 1);  // 3 is missing
    EXPECT_EQ(text_of(0), "m2");
    send_data(client, port, 3, "m3");
    // Until 3 arrives the calls in this loop take nothing, since 4 and 5 wait behind the gap. Then
    // 3, 4 and the empty 5 come out in one call, so no message is lost to an earlier try.
    ASSERT_TRUE(work_until([&] { return nw_receive_reliable_batch(socket, buffers, lengths, 4) == 3; }));
    EXPECT_EQ(text_of(0), "m3");
    EXPECT_EQ(text_of(1), "m4");
    EXPECT_EQ(lengths[2], 0);

    // the peer's close: the record closes once the last message due is taken
    send_data(client, port, 6, "last");
    client.send_packet(port, hdr(NW_CLOSE, NW_CONNECT_SEQUENCE));
    ASSERT_TRUE(work_until([&] { return nw_receive_reliable_batch(socket, buffers, lengths, 4) == 1; }));
    EXPECT_EQ(text_of(0), "last");
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_FREE);
    // A free record gives 0, like a connection with nothing due; an index outside the table gives
    // -1.
    EXPECT_EQ(nw_receive_reliable_batch(socket, buffers, lengths, 4), 0);
    EXPECT_EQ(nw_receive_reliable_batch(NW_MAX_SOCKETS, buffers, lengths, 4), -1);
}

TEST(nw_reliable, refused_sends_and_bad_indices)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    std::string big(NW_MAX_DATA + 1, 'b');
    // Too long, a negative length, and no data for a length of 1: each is refused before a packet
    // is queued, and the connection survives. The largest length allowed is accepted at the end of
    // this group.
    EXPECT_EQ(nw_NewSendReliable(socket, big.data(), NW_MAX_DATA + 1), 0);
    EXPECT_EQ(nw_NewSendReliable(socket, big.data(), -1), 0);
    EXPECT_EQ(nw_NewSendReliable(socket, nullptr, 1), 0);
    EXPECT_EQ(net_get_reliable_unacked(socket), 0);  // nothing was taken
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTED);
    EXPECT_EQ(nw_NewSendReliable(socket, big.data(), NW_MAX_DATA), NW_MAX_PACKET + 1);

    // Below the table, the reserved record 0, the first index past the end, and one far beyond it.
    for (int bad : { -1, 0, NW_MAX_SOCKETS, 1000 }) {
        EXPECT_EQ(nw_NewSendReliable(bad, "x", 1), 0);
        EXPECT_EQ(std::string(net_last_diagnostic()),
                  "Invalid socket id passed to nw_NewSendReliable() -- " + std::to_string(bad) + "\n");
        char buffer[NW_MAX_DATA];
        EXPECT_EQ(nw_NewReceiveReliable(bad, buffer), -1);
        // record 0 is never given out, but its status is there to read: free
        EXPECT_EQ(net_get_reliable_socket_status(bad), bad == 0 ? NW_FREE : -1);
        EXPECT_EQ(net_get_ping(bad), -1);
        EXPECT_EQ(net_get_reliable_send_room(bad), -1);
        // A valid close sets the caller's variable to -1; for a bad index it has to stay as it
        // was. The two setters after it return nothing, so the test is that the calls do no harm.
        int s = bad;
        nw_NewCloseSocket(&s, true);
        EXPECT_EQ(s, bad);
        net_set_ping(bad, 5);
        net_set_min_resend_interval(bad, 500);
    }
    // Index 2 lies within the table but its record is free. Sending gives 0 as for a bad index,
    // while receiving gives 0 here and -1 there; the diagnostic tells the cases apart.
    EXPECT_EQ(nw_NewSendReliable(2, "x", 1), 0);
    EXPECT_STREQ(net_last_diagnostic(), "Can't send packet because of status 0 in nw_SendReliable(). socket = 2\n");
    char buffer[NW_MAX_DATA];
    EXPECT_EQ(nw_NewReceiveReliable(2, buffer), 0);
    EXPECT_STREQ(net_last_diagnostic(),
                 "Can't receive packet because it isn't connected in nw_ReceiveReliable(). socket = 2\n");
}

TEST(nw_reliable, close_from_the_peer_after_its_stored_packets_are_delivered)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    send_data(client, port, 0, "first");
    send_data(client, port, 1, "second");
    send_data(client, port, 3, "after a gap");
    client.send_packet(port, hdr(NW_CLOSE, NW_CONNECT_SEQUENCE));
    // The sentinel 2 fills the gap after the close has come in. Because packets are still waiting,
    // the record goes on taking and answering data, and the 3 behind the gap becomes deliverable.
    EXPECT_EQ(acks_until_sentinel(client, port, 2), (std::vector<uint32_t>{ 0, 1, 3, 2 }));
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTED);
    // The record stays connected until the last stored packet is taken; that same call frees it,
    // with no further work call in between.
    for (const char* expect : { "first", "second", "sentinel", "after a gap" })
        EXPECT_EQ(receive_text(socket), expect);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_FREE);
    EXPECT_FALSE(client.receive_packet(50));  // a close is not answered with a close
}

TEST(nw_reliable, close_with_nothing_pending_frees_at_once_and_our_close_reaches_the_peer)
{
    uint16_t port = start_server();
    raw_peer first, second;
    int a = accept_raw(first, port);
    first.send_packet(port, hdr(NW_CLOSE, NW_CONNECT_SEQUENCE));
    ASSERT_TRUE(work_until([&] { return net_get_reliable_socket_status(a) == NW_FREE; }));

    int b = accept_raw(second, port);
    EXPECT_EQ(b, a);  // the freed record is given out again
    // Left unanswered on purpose: closing drops the layer's copy, so the unacknowledged count must
    // be 0 although the peer never replied.
    nw_NewSendReliable(b, "bye", 3);
    nw_NewCloseSocket(&b, true);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(net_get_reliable_socket_status(a), NW_FREE);
    EXPECT_EQ(net_get_reliable_unacked(a), 0);
    // The data went out before the close, so it is read first and the next packet must be the
    // close.
    second.receive_packet(1000);  // the data
    auto close = second.receive_packet(1000);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->header.kind, NW_CLOSE);
    EXPECT_EQ(close->header.sequence, NW_CONNECT_SEQUENCE);
}

TEST(nw_reliable, close_while_not_ready_frees_the_packets)
{
    uint16_t port = start_server();
    raw_peer client;
    int socket = accept_raw(client, port);
    nw_NewSendReliable(socket, "pending", 7);
    net_shutdown();
    // The close gets a copy, so socket still names the record for the checks that follow, whatever
    // the call does to its argument.
    int s = socket;
    nw_NewCloseSocket(&s, true);  // packets freed; no send, the record stays
    EXPECT_EQ(s, socket);
    EXPECT_EQ(net_get_reliable_unacked(socket), 0);
    // The record that could not be closed while the layer was down is cleared by the next start.
    net_init(port);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_FREE);
}

TEST(nw_reliable, half_open_record_is_cleared_after_sixty_seconds)
{
    uint16_t port = start_server();
    raw_peer client;
    client.send_packet(port, hdr(NW_CONNECT, NW_CONNECT_SEQUENCE));
    ASSERT_TRUE(work_for_packet(client));
    EXPECT_EQ(net_get_reliable_socket_status(1), NW_CONNECTING);
    // Exactly the limit still counts as connecting; the millisecond after it clears the record. As
    // no connection was ever handed out, it goes straight to NW_FREE and not to NW_BROKEN, and
    // nobody has to close it.
    advance(NW_CONNECT_TIMEOUT);
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(1), NW_CONNECTING);
    advance(1);
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(1), NW_FREE);
    EXPECT_STREQ(net_last_diagnostic(), "Reliable (but in limbo) socket (1) timed out in nw_WorkReliable().\n");
}

// A raw server that answers the client's requests each time the client's connect
// call sleeps (on the test clock, in the same thread); it answers the first
// heartbeat only when asked to.
struct raw_server {
    raw_peer peer;
    bool answer_heartbeat = true;
    // Counts each heartbeat seen, answered or not.
    int heartbeats = 0;
    // Must be set to the port of the client's layer before connect(), since the replies go there
    // and not to the address a packet came from.
    uint16_t client_port = 0;

    void answer_waiting()
    {
        while (auto p = peer.receive_packet(0)) {
            if (p->header.kind == NW_CONNECT)
                reply(NW_CONNECT_SEQUENCE, p->header.time);
            if (p->header.kind == NW_HEARTBEAT) {
                // The count goes up before answer_heartbeat is looked at, so a first heartbeat
                // left unanswered is used up: later ones get no answer either, even if the flag is
                // set afterwards.
                if (heartbeats++ == 0 && answer_heartbeat)
                    reply(NW_HEARTBEAT_SEQUENCE, p->header.time);
            }
        }
    }
    void reply(uint32_t sequence, uint32_t time)
    {
        peer.send_packet(client_port, hdr(NW_ACK, 0, 4, time), u32_data(sequence));
    }
    // The client's connect call, with this server answering while it waits.
    int connect()
    {
        int socket = -1;
        // The connect call blocks in this same thread, so the hook is what lets the server reply
        // at all. It has to exist before the call and lasts until connect() returns.
        while_sleeping answering([this] { answer_waiting(); });
        nw_ConnectToServer(&socket, peer.address());
        return socket;
    }
};

TEST(nw_client, connects_to_a_server_and_sends)
{
    start_test_clock();
    raw_server server;
    server.client_port = init_on_free_port();
    int socket = server.connect();
    EXPECT_EQ(socket, 1);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTED);
    EXPECT_EQ(server.heartbeats, 1);
    EXPECT_EQ(nw_NewSendReliable(socket, "hello", 5), 16);
    auto p = server.peer.receive_packet(1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.kind, NW_DATA);
    EXPECT_EQ(p->header.sequence, 0);
    EXPECT_EQ(std::string(p->data.begin(), p->data.end()), "hello");
}

TEST(nw_client, lost_heartbeat_answer_leaves_it_connecting_until_data_arrives)
{
    start_test_clock();
    raw_server server;
    server.client_port = init_on_free_port();
    server.answer_heartbeat = false;
    int socket = server.connect();  // waits its 2 s
    ASSERT_EQ(socket, 1);
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTING);
    // The wait is 2 s: one heartbeat at 0, the next after 751 ms and another after 1502 ms. A
    // fourth would come at about 2253 ms, past the end of the wait.
    EXPECT_EQ(server.heartbeats, 3);  // one at once, then one each time more than 750 ms passed

    // Data from the server completes the connection in place of the lost answer, and the packet
    // that does so is itself delivered.
    server.peer.send_packet(server.client_port, hdr(NW_DATA, 0, 4), text("late"));
    char buffer[NW_MAX_DATA];
    int n = 0;
    work_until([&] { return (n = nw_NewReceiveReliable(socket, buffer)) > 0; });
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n > 0 ? n : 0)), "late");
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTED);
}

TEST(nw_client, connection_attempt_breaks_after_sixty_seconds)
{
    start_test_clock();
    raw_server server;
    server.client_port = init_on_free_port();
    server.answer_heartbeat = false;
    int socket = server.connect();
    ASSERT_EQ(socket, 1);
    // The connect call gave up waiting for the heartbeat's answer once more than 2000 ms had
    // passed. This step brings the attempt to exactly NW_CONNECT_TIMEOUT, which is still within
    // the limit.
    advance(NW_CONNECT_TIMEOUT - 2001);  // the attempt started 2001 ms ago
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_CONNECTING);
    advance(1);
    nw_WorkReliable();
    EXPECT_EQ(net_get_reliable_socket_status(socket), NW_BROKEN);
    EXPECT_STREQ(net_last_diagnostic(), "Reliable socket (1) timed out in nw_WorkReliable().\n");
    // The caller holds this index, so the record stays NW_BROKEN until it is closed, unlike a
    // half-open one on the server side, which frees itself.
    nw_NewCloseSocket(&socket, false);
    EXPECT_EQ(socket, -1);
}

TEST(nw_client, a_new_start_after_an_unfinished_connect_serves_peers_again)
{
    start_test_clock();
    raw_server server;
    server.client_port = init_on_free_port();
    server.answer_heartbeat = false;
    ASSERT_EQ(server.connect(), 1);  // left connecting
    uint16_t port = init_on_free_port();  // every record cleared: no connect under way
    raw_peer client;
    // Index 1 again shows that the unfinished attempt no longer holds its record; otherwise the
    // new peer would get the next one.
    EXPECT_EQ(accept_raw(client, port), 1);  // its heartbeat is answered as a server's
}

TEST(nw_client, no_answer_gives_up_after_sixty_seconds)
{
    start_test_clock();
    init_on_free_port();
    raw_peer silent;
    int socket = -1;
    // No hook is needed here: the call's own sleeps move the test clock on, so the sixty seconds
    // pass without a real wait. The requests pile up in the silent peer's socket and are counted
    // afterwards.
    nw_ConnectToServer(&socket, silent.address());
    EXPECT_EQ(socket, -1);
    int requests = 0;
    while (auto p = silent.receive_packet(0))
        requests += p->header.kind == NW_CONNECT;
    // A request goes out every 2001 ms: the 30th at 29 * 2001 = 58029 ms, while a 31st would fall
    // at 60030 ms, after the attempt has ended.
    EXPECT_EQ(requests, 30);  // the first, then one each time more than 2 s passed
}

} // namespace
