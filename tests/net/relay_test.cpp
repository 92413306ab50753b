// A client and a server layer in one process, joined through a relay that drops,
// duplicates and reorders: every message arrives once, in order, across the wrap of
// the 16-bit packet numbers.
#include "qsdk/net/net.h"
#include "tests/net/net_peer.h"
#include "tests/net/net_relay.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tarn_net;

namespace {

// The message numbered i: its number, then bytes that depend on it; 4 to 64 bytes.
int make_message(uint32_t i, uint8_t* out)
{
    int length = 4 + static_cast<int>((i * 37u) % 61u);
    std::memcpy(out, &i, 4);
    for (int k = 4; k < length; ++k)
        out[k] = static_cast<uint8_t>(i * 31u + static_cast<uint32_t>(k));
    return length;
}

struct session {
    net_layer* server = net_layer_create();
    net_layer* client = net_layer_create();
    int server_socket = -1;
    int client_socket = -1;

    ~session()
    {
        net_layer_select(nullptr);
        net_layer_destroy(client);
        net_layer_destroy(server);
    }
};

// Starts the client layer (the server's is started) and connects it to the server
// through the relay: while the client waits in its connect call, each of its sleeps
// lets the relay and the server take their turn.
void connect_through(session& s, net_relay& relay)
{
    net_layer_select(s.client);
    init_on_free_port();
    {
        while_sleeping server_side([&] {
            net_layer* client = net_layer_select(s.server);
            relay.pump();
            if (s.server_socket < 0)
                s.server_socket = net_accept_reliable(nullptr);
            else
                nw_WorkReliable();
            relay.pump();
            net_layer_select(client);
        });
        nw_ConnectToServer(&s.client_socket, net_address{ LOOPBACK, relay.port() });
    }
    ASSERT_GT(s.client_socket, 0);
    ASSERT_GT(s.server_socket, 0);
    ASSERT_EQ(net_get_reliable_socket_status(s.client_socket), NW_CONNECTED);
}

void run_lossy_transfer(uint32_t count, const relay_faults& faults)
{
    session s;
    start_test_clock();
    net_layer_select(s.server);
    uint16_t server_port = init_on_free_port();
    net_relay relay(server_port, relay_faults{});
    connect_through(s, relay);
    if (testing::Test::HasFatalFailure())
        return;
    relay.set_faults(faults);
    // One thread drives both sides on the test clock: a millisecond per round that
    // moved something, a larger step when everything waits for a resend.

    uint32_t sent = 0, delivered = 0;
    uint8_t message[NW_MAX_DATA], got[NW_MAX_DATA];
    uint64_t rounds = 0;
    while (delivered < count) {
        ASSERT_LT(++rounds, 4000000u) << "stalled at " << delivered;
        bool moved = false;
        net_layer_select(s.client);
        for (int room = net_get_reliable_send_room(s.client_socket); room > 0 && sent < count; --room) {
            int length = make_message(sent, message);
            ASSERT_GT(nw_NewSendReliable(s.client_socket, message, length), 0);
            ++sent;
            moved = true;
        }
        nw_WorkReliable();
        ASSERT_EQ(net_get_reliable_socket_status(s.client_socket), NW_CONNECTED);
        moved |= relay.pump() > 0;

        net_layer_select(s.server);
        for (int n; (n = nw_NewReceiveReliable(s.server_socket, got)) > 0;) {
            int length = make_message(delivered, message);
            ASSERT_EQ(n, length) << "message " << delivered;
            ASSERT_EQ(std::memcmp(got, message, static_cast<size_t>(n)), 0) << "message " << delivered;
            ++delivered;
            moved = true;
        }
        ASSERT_EQ(net_get_reliable_socket_status(s.server_socket), NW_CONNECTED);
        moved |= relay.pump() > 0;
        advance(moved ? 1 : 50);
    }
    // nothing more arrives: no message twice
    for (int i = 0; i < 50; ++i) {
        net_layer_select(s.client);
        nw_WorkReliable();
        relay.pump();
        net_layer_select(s.server);
        ASSERT_EQ(nw_NewReceiveReliable(s.server_socket, got), 0);
        relay.pump();
        advance(50);
    }
    net_layer_select(s.client);
    EXPECT_EQ(net_get_reliable_unacked(s.client_socket), 0);  // all answered
    if (faults.loss > 0) {
        EXPECT_GT(relay.dropped, 0u);
    }
    std::printf("%u messages, %llu relay rounds, %llu carried, %llu dropped, %llu duplicated\n", count,
                static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(relay.carried),
                static_cast<unsigned long long>(relay.dropped), static_cast<unsigned long long>(relay.duplicated));
}

TEST(nw_relay, clean_link_delivers_everything_in_order)
{
    run_lossy_transfer(5000, relay_faults{});
}

TEST(nw_relay, lossy_link_delivers_each_message_once_in_order_across_the_wrap)
{
    // past the wrap of the packet numbers; the benchmark carries 100,000
    run_lossy_transfer(70000, relay_faults{ 0.05, 0.02, 0.03, 17 });
}

} // namespace
