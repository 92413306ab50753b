// 600-byte reliable messages from a client to a server on the loopback address:
// the engine's reliable connections against ENet (reliable packets on one channel),
// both driven from one thread, directly and through a relay that drops datagrams.
// Timed on the shared protocol (bench/paired.h); each run connects before its clock
// starts. Every message must arrive in order and whole, and each side's count of
// messages delivered in every run (wiped before it) must be all of them, or the
// program ends with exit code 1. The pairs rotate among INPUTS message counts (the
// count given, one less, two less; both sides of a pair the same), so a side that
// answers its first run's count again is wrong on the next run.
//
//   bench_net [messages] [pairs] [lossy messages]   (defaults 100000 15 1000)
//   bench_net [messages] 1 0 ours|enet               one side alone once, for a profiler
#include "bench/paired.h"
#include "qsdk/net/net.h"
#include "tests/net/net_relay.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int MESSAGE_SIZE = 600;
constexpr uint32_t LOOPBACK = 0x7F000001;

uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fill(uint8_t* out, uint32_t i)
{
    std::memcpy(out, &i, 4);
    for (int k = 4; k < MESSAGE_SIZE; ++k)
        out[k] = static_cast<uint8_t>(i + static_cast<uint32_t>(k));
}

void check(const uint8_t* got, size_t length, uint32_t expect)
{
    uint32_t i = 0;
    std::memcpy(&i, got, 4);
    if (length != MESSAGE_SIZE || i != expect) {
        std::fprintf(stderr, "message %u arrived as %u (%zu bytes)\n", expect, i, length);
        std::exit(1);
    }
}

// The messages each side delivered (the floor: answered) in its last run.
uint32_t ours_delivered = 0, enet_delivered = 0, floor_answered = 0;

// The runs' inputs: the count of messages less 0, 1 or 2 (each run's time scaled to
// the full count, so that the line's time per message is the run's).
constexpr int INPUTS = 3;
uint32_t run_count = 0;  // of the pair's input

tarn_bench::run_inputs inputs_of(uint32_t count)
{
    return { INPUTS, [count](int k) { run_count = count - static_cast<uint32_t>(k); } };
}

// The check of a side's count of messages delivered in each of its runs.
tarn_bench::run_check delivered_check(uint32_t* delivered)
{
    return { [delivered] { *delivered = 0; },
             [delivered] {
                 return *delivered == run_count
                            ? std::string()
                            : tarn_bench::text_of("%u of %u messages delivered", *delivered, run_count);
             } };
}

// Through the relay, a round that moved nothing waits a little instead of spinning
// (the same for both sides): they are waiting for their resend timers then.
void idle()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

tarn_net::relay_faults faults_for(double loss)
{
    return tarn_net::relay_faults{ loss, 0.0, 0.0, 42 };
}

// Ours: two layers in one thread; the client sends whenever its window has room,
// the server takes what is due; both in batches.
double run_ours(uint32_t count, double loss)
{
    net_layer* server = net_layer_create();
    net_layer* client = net_layer_create();
    uint16_t server_port = free_port();
    std::optional<tarn_net::net_relay> relay;
    if (loss > 0)
        relay.emplace(server_port, faults_for(0));
    net_layer_select(server);
    net_init(server_port);
    net_layer_select(client);
    net_init(free_port());
    if (!net_is_ready())
        throw std::runtime_error("ours: no socket");

    int server_socket = -1, client_socket = -1;
    std::atomic<bool> connect_returned{ false };
    std::thread accept_thread([&] {
        net_layer_select(server);
        for (double end = now_seconds() + 10; !connect_returned && now_seconds() < end;) {
            if (relay)
                relay->pump();
            if (server_socket < 0)
                server_socket = net_accept_reliable(nullptr);
            else
                nw_WorkReliable();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    nw_ConnectToServer(&client_socket, net_address{ LOOPBACK, relay ? relay->port() : server_port });
    connect_returned = true;
    accept_thread.join();
    if (client_socket <= 0 || server_socket <= 0 || net_get_reliable_socket_status(client_socket) != NW_CONNECTED)
        throw std::runtime_error("ours: no connection");
    if (relay)
        relay->set_faults(faults_for(loss));

    static uint8_t window[NW_WINDOW][MESSAGE_SIZE];
    const void* pointers[NW_WINDOW];
    int lengths[NW_WINDOW];
    static uint8_t got[NW_WINDOW][NW_MAX_DATA];
    int got_lengths[NW_WINDOW];
    uint32_t sent = 0, delivered = 0;
    double start = now_seconds();
    while (delivered < count) {
        uint32_t before = delivered;
        net_layer_select(client);
        int room = std::min<int>(net_get_reliable_send_room(client_socket), static_cast<int>(count - sent));
        if (room > 0) {
            for (int i = 0; i < room; ++i) {
                fill(window[i], sent + static_cast<uint32_t>(i));
                pointers[i] = window[i];
                lengths[i] = MESSAGE_SIZE;
            }
            sent += static_cast<uint32_t>(nw_send_reliable_batch(client_socket, pointers, lengths, room));
        }
        nw_WorkReliable();
        if (relay)
            relay->pump();
        net_layer_select(server);
        for (int n; (n = nw_receive_reliable_batch(server_socket, got, got_lengths, NW_WINDOW)) > 0;) {
            for (int i = 0; i < n; ++i)
                check(got[i], static_cast<size_t>(got_lengths[i]), delivered++);
        }
        if (relay && relay->pump() == 0 && delivered == before)
            idle();
        if (net_get_reliable_socket_status(server_socket) != NW_CONNECTED)
            throw std::runtime_error("ours: connection broke");
    }
    double seconds = now_seconds() - start;
    ours_delivered = delivered;
    net_layer_select(nullptr);
    net_layer_destroy(client);
    net_layer_destroy(server);
    return seconds;
}

// The least any sender of this wire format can take here: every message one
// 611-byte datagram and every answer one 15-byte datagram, handed over in batches of
// 32 with sendmmsg and taken with recvmmsg, with no protocol work at all.
double run_floor(uint32_t count)
{
    auto make = [] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return fd;
    };
    int sender = make(), receiver = make();
    sockaddr_in to{}, back{};
    socklen_t n = sizeof to;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &n);
    n = sizeof back;
    getsockname(sender, reinterpret_cast<sockaddr*>(&back), &n);
    constexpr int BATCH = 32;
    static uint8_t data[BATCH][1 + NW_MAX_PACKET], in[BATCH][NET_DATAGRAM_SIZE];
    mmsghdr out_messages[BATCH], in_messages[BATCH], ack_messages[BATCH];
    iovec out_io[BATCH], in_io[BATCH], ack_io[BATCH];
    uint8_t ack[15] = { 1 };
    for (int i = 0; i < BATCH; ++i) {
        out_io[i] = iovec{ data[i], 1 + NW_MAX_PACKET };
        out_messages[i] = mmsghdr{ msghdr{ &to, sizeof to, &out_io[i], 1, nullptr, 0, 0 }, 0 };
        in_io[i] = iovec{ in[i], NET_DATAGRAM_SIZE };
        ack_io[i] = iovec{ ack, sizeof ack };
        ack_messages[i] = mmsghdr{ msghdr{ &back, sizeof back, &ack_io[i], 1, nullptr, 0, 0 }, 0 };
    }
    uint32_t sent = 0, answered = 0;
    double start = now_seconds();
    // nothing is resent here: a datagram the system dropped would stall the loop, so it
    // gives up after a minute
    while (answered < count && now_seconds() - start < 60) {
        if (sent - answered < NW_RECEIVE_DISTANCE && sent < count) {
            int k = static_cast<int>(std::min<uint32_t>({ BATCH, count - sent, NW_RECEIVE_DISTANCE - (sent - answered) }));
            for (int i = 0; i < k; ++i)
                fill(data[i] + 1 + NW_HEADER_SIZE, sent + static_cast<uint32_t>(i));
            int r = sendmmsg(sender, out_messages, static_cast<unsigned>(k), 0);
            sent += r > 0 ? static_cast<uint32_t>(r) : 0;
        }
        for (int i = 0; i < BATCH; ++i)
            in_messages[i] = mmsghdr{ msghdr{ nullptr, 0, &in_io[i], 1, nullptr, 0, 0 }, 0 };
        int got = recvmmsg(receiver, in_messages, BATCH, MSG_DONTWAIT, nullptr);
        if (got > 0)
            sendmmsg(receiver, ack_messages, static_cast<unsigned>(got), 0);
        for (int i = 0; i < BATCH; ++i)
            in_messages[i] = mmsghdr{ msghdr{ nullptr, 0, &in_io[i], 1, nullptr, 0, 0 }, 0 };
        got = recvmmsg(sender, in_messages, BATCH, MSG_DONTWAIT, nullptr);
        answered += got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    double seconds = now_seconds() - start;
    floor_answered = answered;
    close(sender);
    close(receiver);
    if (answered < count) {
        std::fprintf(stderr, "floor: %u of %u answered\n", answered, count);
        std::exit(1);
    }
    return seconds;
}

// ENet: a server host and a client host in one thread.
double run_enet(uint32_t count, double loss)
{
    uint16_t server_port = free_port();
    std::optional<tarn_net::net_relay> relay;
    if (loss > 0)
        relay.emplace(server_port, faults_for(0));
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = server_port;
    ENetHost* server = enet_host_create(&address, 4, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!server || !client)
        throw std::runtime_error("enet: no host");
    ENetAddress target = address;
    if (relay)
        target.port = relay->port();
    ENetPeer* peer = enet_host_connect(client, &target, 1, 0);
    bool connected = false;
    for (double end = now_seconds() + 10; !connected && now_seconds() < end;) {
        ENetEvent e;
        while (enet_host_service(client, &e, 0) > 0)
            connected |= e.type == ENET_EVENT_TYPE_CONNECT;
        if (relay)
            relay->pump();
        while (enet_host_service(server, &e, 0) > 0) {
        }
        if (relay)
            relay->pump();
    }
    if (!connected)
        throw std::runtime_error("enet: no connection");
    if (relay)
        relay->set_faults(faults_for(loss));

    uint8_t message[MESSAGE_SIZE];
    uint32_t sent = 0, delivered = 0;
    double start = now_seconds();
    while (delivered < count) {
        // keep a similar amount in flight as ENet's own window takes
        while (sent < count && sent - delivered < 1024) {
            fill(message, sent++);
            enet_peer_send(peer, 0, enet_packet_create(message, MESSAGE_SIZE, ENET_PACKET_FLAG_RELIABLE));
        }
        ENetEvent e;
        while (enet_host_service(client, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_DISCONNECT)
                throw std::runtime_error("enet: disconnected");
        }
        if (relay)
            relay->pump();
        uint32_t before = delivered;
        while (enet_host_service(server, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                check(e.packet->data, e.packet->dataLength, delivered++);
                enet_packet_destroy(e.packet);
            }
        }
        if (relay && relay->pump() == 0 && delivered == before)
            idle();
    }
    double seconds = now_seconds() - start;
    enet_delivered = delivered;
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    return seconds;
}

void compare(const char* name, uint32_t count, int pairs, double loss)
{
    char title[96];
    std::snprintf(title, sizeof title, "%s, %u messages", name, count);
    // the line shows microseconds per message
    auto r = tarn_bench::run_timed_pairs_on(
        title, "ours", "ENet", pairs, inputs_of(count), [&] { return run_ours(run_count, loss) * count / run_count; },
        [&] { return run_enet(run_count, loss) * count / run_count; }, delivered_check(&ours_delivered),
        delivered_check(&enet_delivered), 1e6 / count, "us/msg");
    std::printf("  %s: ours %.0f messages/s, ENet %.0f messages/s\n", name, count / r.ours_median,
                count / r.peer_median);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
    int pairs = argc > 2 ? std::atoi(argv[2]) : tarn_bench::MIN_PAIRS;
    uint32_t lossy = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1000;
    if (enet_initialize() != 0)
        return 1;
    if (argc > 4 && std::strcmp(argv[4], "ours") == 0) {  // our side alone, for a profiler
        std::printf("ours alone: %.3f s\n", run_ours(count, 0.0));
        return 0;
    }
    if (argc > 4 && std::strcmp(argv[4], "enet") == 0) {  // ENet alone, the same
        std::printf("ENet alone: %.3f s\n", run_enet(count, 0.0));
        return 0;
    }
    compare("0% loss, direct", count, pairs, 0.0);
    // what bounds ours: the datagrams of the wire format alone, against the same ENet runs
    tarn_bench::run_timed_pairs_on(
        "wire-format floor (raw sendmmsg/recvmmsg), 0% loss", "floor", "ENet", pairs, inputs_of(count),
        [&] { return run_floor(run_count) * count / run_count; },
        [&] { return run_enet(run_count, 0.0) * count / run_count; },
        delivered_check(&floor_answered), delivered_check(&enet_delivered), 1e6 / count, "us/msg");
    if (lossy > 0)
        compare("5% loss, relay", lossy, pairs, 0.05);
    enet_deinitialize();
    return 0;
}
