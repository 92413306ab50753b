// Datagrams: the socket and its port, the send path, the receive pump with its
// three queues, statistics, and the address helpers.
#include "qsdk/net/net.h"
#include "tests/net/net_peer.h"

#include "qsdk/os/load_progress.h"
#include "platform/win32/win32_socket.h"
#include "qsdk/os/timestamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace tarn_net;

namespace {

// Lets tests mix numbers and characters in one list. Each value is cut to its low byte, so 200
// becomes 0xC8.
std::vector<uint8_t> bytes_of(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Pumps until the queue of a type holds something, for at most a second.
bool pump_until_data(int type)
{
    for (int i = 0; i < 1000; ++i) {
        net_receive_pump();
        if (net_buffer_has_data(type))
            return true;
        real_sleep_ms(1);
    }
    return false;
}

TEST(win32_socket, start_up_errors_and_batches)
{
    WSADATA data;
    // Version 1.0 is refused, while 1.1 is accepted and reported back in wVersion.
    EXPECT_EQ(WSAStartup(win32_make_word(1, 0), &data), WSAEINVAL);
    EXPECT_EQ(WSAStartup(win32_make_word(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, win32_make_word(1, 1));
    EXPECT_EQ(WSACleanup(), 0);
    // One successful start pays for one clean-up, so the second fails. This holds only while
    // nothing else in the process has the sockets started.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t n = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &n);
    // Makes the socket non-blocking: reading it while empty must fail with WSAEWOULDBLOCK instead
    // of waiting.
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    uint8_t buffer[16];
    EXPECT_EQ(recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(ioctlsocket(s, 12345, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // three datagrams to itself in one batch, taken in one batch of up to eight
    uint8_t out[3][4] = { { 1 }, { 2, 2 }, { 3, 3, 3 } };
    win32_datagram send[3];
    // Entry i carries i + 1 bytes, so the lengths 1, 2 and 3 tell the datagrams apart on arrival.
    for (int i = 0; i < 3; ++i)
        send[i] = win32_datagram{ out[i], i + 1, 0, local };
    EXPECT_EQ(win32_sendto_batch(s, send, 3), 3);
    real_sleep_ms(20);
    uint8_t in[8][8];
    win32_datagram got[8];
    for (int i = 0; i < 8; ++i)
        got[i] = win32_datagram{ in[i], 2, 0, sockaddr_in{} };  // room for two bytes: the third is cut
    // Eight slots are offered and three datagrams wait: the call answers 3 without waiting to fill
    // the rest. The third reports length 2, the part that fitted, not the 3 bytes sent.
    ASSERT_EQ(win32_recvfrom_batch(s, got, 8), 3);
    EXPECT_EQ(got[0].length, 1);
    EXPECT_EQ(got[1].length, 2);
    EXPECT_EQ(got[2].length, 2);
    EXPECT_EQ(in[2][1], 3);
    EXPECT_EQ(ntohs(got[0].peer.sin_port), ntohs(local.sin_port));
    EXPECT_EQ(win32_recvfrom_batch(s, got, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(closesocket(s), 0);

    hostent* host = win32_gethostbyname("127.0.0.1");
    ASSERT_NE(host, nullptr);
    in_addr first;
    // The entry is raw address bytes in network order, so it is copied into an in_addr and swapped
    // before the comparison.
    std::memcpy(&first, host->h_addr_list[0], sizeof first);
    EXPECT_EQ(ntohl(first.s_addr), LOOPBACK);
}

TEST(net_socket, port_outside_the_range_takes_the_default)
{
    struct case_ {
        // 80 and 65535 lie just outside what is accepted and take 4200; the ends 1024 and 65534
        // are kept. Zero and negative numbers take the default too.
        int asked;
        int used;
    } cases[] = { { 80, 4200 }, { 65535, 4200 }, { 0, 4200 }, { -5, 4200 }, { 1024, 1024 }, { 65534, 65534 } };
    for (const case_& c : cases) {
        // Each case gets its own layer, so no socket or port is left from the case before.
        net_layer* layer = net_layer_create();
        net_layer_select(layer);
        net_create_socket(c.asked);
        EXPECT_EQ(net_get_port(), c.used) << c.asked;  // also when the port is taken
        // Deselected first, so that the current layer is never one that has been destroyed.
        net_layer_select(nullptr);
        net_layer_destroy(layer);
    }
}

TEST(net_socket, starts_ready_on_a_free_port)
{
    // Holds whatever ran earlier, because the test-wide listener shuts the default layer down
    // before each test.
    EXPECT_FALSE(net_is_ready());
    uint16_t port = init_on_free_port();
    EXPECT_TRUE(net_is_ready());
    EXPECT_EQ(net_get_port(), port);
    net_shutdown();
    EXPECT_FALSE(net_is_ready());
}

TEST(net_socket, a_taken_port_leaves_the_layer_not_ready)
{
    uint16_t port = init_on_free_port();
    // The default layer keeps its socket open meanwhile, which is what makes the port taken for
    // this second layer.
    net_layer* second = net_layer_create();
    net_layer_select(second);
    net_init(port);
    EXPECT_FALSE(net_is_ready());
    // rfind from position 0 compares the beginning only, so the error detail after the bracket may
    // vary.
    EXPECT_EQ(std::string(net_last_diagnostic()).rfind("Couldn't bind TCP socket (", 0), 0u) << net_last_diagnostic();
    net_address to{ LOOPBACK, port };
    EXPECT_EQ(pktnet_send(to, "x", 1), 0);
    net_layer_select(nullptr);
    net_layer_destroy(second);
}

TEST(net_socket, before_init_nothing_is_sent_or_stored)
{
    raw_peer peer;
    net_layer* fresh = net_layer_create();
    net_layer_select(fresh);
    net_receive_pump();
    EXPECT_FALSE(net_buffer_has_data(0));
    EXPECT_EQ(pktnet_send(peer.address(), "x", 1), 0);
    // The two send calls report failure differently: pktnet_send answers 0, net_send_datagram -1.
    // The peer then confirms that nothing went out.
    EXPECT_EQ(net_send_datagram("x", 1, 0, peer.address(), 0), -1);
    EXPECT_FALSE(peer.receive_raw(50));
    net_layer_select(nullptr);
    net_layer_destroy(fresh);
}

TEST(net_socket, load_progress_poll_drains_the_socket_once_started)
{
    init_on_free_port();
    raw_peer peer;
    peer.send_raw(static_cast<uint16_t>(net_get_port()), bytes_of({ 0, 'x' }));
    // Gives the datagram time to reach the socket. No pump is called in this test, so anything in
    // the queue was put there by load_progress_poll.
    real_sleep_ms(50);
    load_progress_set_callback([](int, int, int) {}, 0, false);
    load_progress_poll(0, 0);
    EXPECT_TRUE(net_buffer_has_data(0));
    // The callback is not part of what the listener resets, so it has to be removed here or later
    // tests would inherit it.
    load_progress_set_callback(nullptr, 0, false);
}

TEST(net_send, unreliable_datagram_reaches_a_peer_with_its_type_byte)
{
    init_on_free_port();
    raw_peer peer;
    EXPECT_EQ(pktnet_send(peer.address(), "hello", 5), 1);
    auto got = peer.receive_raw(1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes_of({ 0, 'h', 'e', 'l', 'l', 'o' }));
    // Six is the five bytes of text plus the type byte. With the first argument true the total is
    // 30 for this one datagram and 60 for the two in the receive test, so thirty for each.
    EXPECT_EQ(net_stats_total(false, true, false), 6u);
    EXPECT_EQ(net_stats_total(true, true, false), 30u);
    // The last argument selects reliable traffic, and nothing reliable was sent.
    EXPECT_EQ(net_stats_total(false, true, true), 0u);
}

TEST(net_send, port_zero_and_oversize_payloads_are_refused)
{
    init_on_free_port();
    raw_peer peer;
    EXPECT_EQ(pktnet_send(net_address{ LOOPBACK, 0 }, "x", 1), 0);
    EXPECT_STREQ(net_last_diagnostic(), "Network ==> destination port 0 invalid in pktnet_send\n");

    // One byte longer than allowed, so even the refused length describes memory that exists.
    std::vector<uint8_t> payload(NET_MAX_PAYLOAD + 1, 7);
    EXPECT_EQ(net_send_datagram(payload.data(), NET_MAX_PAYLOAD + 1, 0, peer.address(), 2), -1);
    EXPECT_EQ(net_send_datagram(payload.data(), -1, 0, peer.address(), 2), -1);
    // The largest payload is accepted, and the answer counts the type byte as well: it equals the
    // size the peer then receives.
    EXPECT_EQ(net_send_datagram(payload.data(), NET_MAX_PAYLOAD, 0, peer.address(), 2), NET_DATAGRAM_SIZE);
    auto got = peer.receive_raw(1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), static_cast<size_t>(NET_DATAGRAM_SIZE));
    EXPECT_EQ((*got)[0], 2);
    EXPECT_FALSE(peer.receive_raw(50));  // the refused ones never left
}

TEST(net_receive, datagrams_sort_into_queues_by_type)
{
    init_on_free_port();
    raw_peer peer;
    uint16_t port = static_cast<uint16_t>(net_get_port());
    peer.send_raw(port, bytes_of({ 3, 1, 2 }));    // unknown types: dropped uncounted
    peer.send_raw(port, bytes_of({ 200, 1, 2 }));
    peer.send_raw(port, {});                      // no type byte at all
    peer.send_raw(port, bytes_of({ 2, 9 }));
    peer.send_raw(port, bytes_of({ 1, 8, 8 }));
    peer.send_raw(port, bytes_of({ 0, 'a', 'b', 'c' }));
    // The type 0 datagram was sent last, so once it is queued the earlier ones have been sorted
    // too and can be checked without more waiting.
    ASSERT_TRUE(pump_until_data(0));
    EXPECT_TRUE(net_buffer_has_data(1));
    EXPECT_TRUE(net_buffer_has_data(2));
    EXPECT_FALSE(net_buffer_has_data(3));
    EXPECT_FALSE(net_buffer_has_data(-1));

    uint8_t buffer[NET_DATAGRAM_SIZE];
    net_address from{};
    EXPECT_EQ(net_get_datagram(buffer, &from), 3);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    EXPECT_EQ(from.ip, LOOPBACK);
    EXPECT_EQ(from.port, peer.port());
    // The queue held one datagram of this type; 0 means that none is left.
    EXPECT_EQ(net_get_datagram(buffer, &from), 0);
    // The limit of 1 restricts the copy, not the answer: a result above the limit tells the caller
    // that data was cut.
    EXPECT_EQ(net_buffer_get(buffer, 1, 0, &from, 1), 2);  // whole length, one byte copied
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(net_buffer_get(buffer, 10, 0, &from, 7), -1);

    // counted: 2 + 3 + 4 payload bytes received, 3 + 3 of them reliable or not
    EXPECT_EQ(net_stats_total(false, false, true), 3u);
    // Type bytes count: { 2, 9 } gives 2 and { 0, a, b, c } gives 4, six together. Those two at
    // thirty each make the 60 below.
    EXPECT_EQ(net_stats_total(false, false, false), 6u);
    EXPECT_EQ(net_stats_total(true, false, false), 60u);
    net_flush_buffers();
    EXPECT_FALSE(net_buffer_has_data(2));
}

TEST(net_receive, ninety_seventh_datagram_is_dropped_and_the_rest_come_oldest_first)
{
    init_on_free_port();
    raw_peer peer;
    // Sends one more than the queue holds, each datagram carrying its own index, so the reads
    // below show both the order and which one is missing.
    for (int i = 0; i < NET_QUEUE_SLOTS + 1; ++i)
        peer.send_raw(static_cast<uint16_t>(net_get_port()), bytes_of({ 0, i }));
    // every datagram is in the socket before the test looks
    for (int i = 0; i < 200; ++i)
        real_sleep_ms(1);
    // A single pump meets them all with the queue empty, so the last finds it full. The newcomer
    // is dropped, not the oldest: index 0 is still the first one out.
    net_receive_pump();
    uint8_t buffer[NET_DATAGRAM_SIZE];
    for (int i = 0; i < NET_QUEUE_SLOTS; ++i) {
        ASSERT_EQ(net_get_datagram(buffer, nullptr), 1) << i;
        EXPECT_EQ(buffer[0], i);
    }
    EXPECT_EQ(net_get_datagram(buffer, nullptr), 0);
}

TEST(net_stats, thirty_seconds_of_history_on_the_real_time_clock)
{
    init_on_free_port();
    raw_peer peer;
    // Has to run before the send, so that the sent bytes fall in the first second of the history.
    net_receive_pump();  // starts the one-second timer
    ASSERT_EQ(pktnet_send(peer.address(), "hello", 5), 1);
    // The bytes stay in the total through every second of the window, while the number of seconds
    // on record grows by one each time.
    for (int second = 1; second <= NET_STATS_SECONDS; ++second) {
        timestamp_advance_clocks(1000);
        net_receive_pump();
        EXPECT_EQ(net_stats_seconds(), second);
        EXPECT_EQ(net_stats_total(false, true, false), 6u) << second;
    }
    // 999 ms do not complete a second, so nothing moves. The 1 ms that follows does, and the
    // second holding the send leaves the total.
    timestamp_advance_clocks(999);
    net_receive_pump();
    EXPECT_EQ(net_stats_total(false, true, false), 6u);
    timestamp_advance_clocks(1);
    net_receive_pump();  // the oldest second drops out
    EXPECT_EQ(net_stats_total(false, true, false), 0u);
    // The number of seconds stops at the window's size, however long the clock runs on.
    EXPECT_EQ(net_stats_seconds(), NET_STATS_SECONDS);
    net_stats_reset();
    EXPECT_EQ(net_stats_seconds(), 0);
}

TEST(packet_buffer, numbers_never_overflow)
{
    packet_buffer queue;
    queue.init();
    // Starts two short of the largest value, so six puts would run past it if the numbers simply
    // went on.
    queue.next_sequence = INT32_MAX - 2;
    net_address from{ LOOPBACK, 5000 };
    for (uint8_t i = 0; i < 6; ++i) {
        queue.put(&i, 1, from);
        // Puts 1, 3 and 5 are each followed by a read, which takes out 0, 1 and 2. That leaves 3,
        // 4 and 5 queued across the limit, and they must still come out oldest first.
        if (i % 2 == 1) {  // take one out every other time, so the queue is never empty
            uint8_t b = 0;
            uint32_t length = 0;
            ASSERT_TRUE(queue.get_oldest(&b, &length, nullptr));
            EXPECT_EQ(b, i / 2);
        }
    }
    for (uint8_t expect = 3; expect < 6; ++expect) {
        uint8_t b = 0;
        uint32_t length = 0;
        ASSERT_TRUE(queue.get_oldest(&b, &length, nullptr));
        EXPECT_EQ(b, expect);
        EXPECT_EQ(length, 1u);
    }
    // On an empty queue the call answers false, and null outputs are accepted.
    EXPECT_FALSE(queue.get_oldest(nullptr, nullptr, nullptr));
    EXPECT_GE(queue.next_sequence, 0);
}

TEST(net_address, text_and_compare)
{
    char text[64];
    net_address_to_text(text, sizeof text, net_address{ 0xC0A80105, 4200 });
    EXPECT_STREQ(text, "IP: 192.168.1.5:4200");
    // A size of 8 leaves room for seven characters and the terminator, so the text is cut after
    // "IP: 192".
    net_address_to_text(text, 8, net_address{ 0xC0A80105, 4200 });
    EXPECT_STREQ(text, "IP: 192");

    net_address a{ LOOPBACK, 1 }, b{ LOOPBACK, 2 }, c{ LOOPBACK + 1, 1 };
    // With false the ports are ignored, so a and b are equal; with true, port 1 sorts before port
    // 2. The address decides between a and c although their ports match.
    EXPECT_EQ(net_address_compare(a, b, false), 0);
    EXPECT_EQ(net_address_compare(a, b, true), -1);
    EXPECT_EQ(net_address_compare(a, c, false), -1);
    EXPECT_EQ(net_address_compare(a, a, true), 0);
}

TEST(net_address, local_address_classes)
{
    struct case_ {
        std::vector<uint32_t> ips;
        int expect;
    } cases[] = {
        { { 0xC0A80005, 0xD5010203 }, 1 },  // 192.168.0.5, 213.1.2.3
        { { 0x0A000002 }, 2 },              // 10.0.0.2
        { { 0x7F000101 }, 0 },              // 127.0.1.1, Debian's own name
        { { 0x7F000001, 0xA9FE0101 }, 0 },  // loopback, link-local
        { { 0xAC100001, 0xAC200001 }, 1 },  // 172.16.0.1 private, 172.32.0.1 not
        { { 0xAC1F0001 }, 2 },              // 172.31.0.1
        { {}, 0 },
    };
    for (const case_& c : cases)
        EXPECT_EQ(net_classify_addresses(c.ips.data(), static_cast<int>(c.ips.size())), c.expect);
    EXPECT_EQ(net_get_dialup_address(), 0u);
    // Depends on the machine running the test, so only the range of the answer can be checked.
    int local = net_find_local_address();
    EXPECT_TRUE(local >= 0 && local <= 2);
}

TEST(net_address, host_lookup_on_a_thread)
{
    net_address found{ 0, 0 };
    // The second argument is the action: 2 starts a lookup, 3 asks for its result and 1 ends it.
    // Asking with none running answers -1.
    EXPECT_EQ(net_host_lookup(&found, 3, nullptr), -1);  // none running
    EXPECT_EQ(net_host_lookup(&found, 2, "127.0.0.1"), 1);
    int result = 0;
    // 0 means still working, so this asks again every millisecond, up to 5000 times. That bounds
    // the wait if the thread never finishes.
    for (int i = 0; i < 5000 && result == 0; ++i) {
        result = net_host_lookup(&found, 3, nullptr);
        if (result == 0)
            real_sleep_ms(1);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(found.ip, LOOPBACK);

    EXPECT_EQ(net_host_lookup(&found, 2, "127.0.0.1"), 1);
    // Ending answers -2, the same as the unknown action 9 below. The lookup is forgotten, so
    // asking again answers -1 even if the thread had found the address.
    EXPECT_EQ(net_host_lookup(&found, 1, nullptr), -2);  // ended: it delivers nothing
    EXPECT_EQ(net_host_lookup(&found, 3, nullptr), -1);
    EXPECT_EQ(net_host_lookup(&found, 9, nullptr), -2);

    EXPECT_EQ(net_host_lookup(&found, 2, ""), 1);
    for (int i = 0; i < 5000 && (result = net_host_lookup(&found, 3, nullptr)) == 0; ++i)
        real_sleep_ms(1);
    // A lookup that fails also answers -1, so a caller can't tell it from none running by the
    // result alone.
    EXPECT_EQ(result, -1);
}

} // namespace
