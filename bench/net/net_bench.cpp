// 600-byte reliable messages from a client to a server on the loopback address:
// the engine's reliable connections against ENet (reliable packets on one channel),
// both driven from one thread, directly and through a relay that drops datagrams.
// Runs alternate ours, peer, ours, peer; the table gives median and minimum time
// and the ratio peer time / our time (at least 1: ours is faster).
//
//   bench_net [messages] [runs] [lossy messages]   (defaults 100000 5 100000)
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

// Ours: two layers in one thread; the client sends whenever its window has room.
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

    uint8_t message[MESSAGE_SIZE], got[NW_MAX_DATA];
    uint32_t sent = 0, delivered = 0;
    double start = now_seconds();
    while (delivered < count) {
        uint32_t before = delivered;
        net_layer_select(client);
        for (int room = net_get_reliable_send_room(client_socket); room > 0 && sent < count; --room) {
            fill(message, sent++);
            nw_NewSendReliable(client_socket, message, MESSAGE_SIZE);
        }
        nw_WorkReliable();
        if (relay)
            relay->pump();
        net_layer_select(server);
        for (int n; (n = nw_NewReceiveReliable(server_socket, got)) > 0;)
            check(got, static_cast<size_t>(n), delivered++);
        if (relay && relay->pump() == 0 && delivered == before)
            idle();
        if (net_get_reliable_socket_status(server_socket) != NW_CONNECTED)
            throw std::runtime_error("ours: connection broke");
    }
    double seconds = now_seconds() - start;
    net_layer_select(nullptr);
    net_layer_destroy(client);
    net_layer_destroy(server);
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
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    return seconds;
}

struct summary {
    double median, min;
};

summary summarise(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return summary{ t[t.size() / 2], t.front() };
}

void compare(const char* name, uint32_t count, int runs, double loss)
{
    std::vector<double> ours, peer;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(run_ours(count, loss));
        peer.push_back(run_enet(count, loss));
        std::fprintf(stderr, "  %s run %d: ours %.3f s, ENet %.3f s\n", name, r + 1, ours.back(), peer.back());
    }
    summary o = summarise(ours), p = summarise(peer);
    std::printf("%-22s %8u msgs  ours median %8.3f s min %8.3f s (%9.0f msg/s)  ENet median %8.3f s min %8.3f s "
                "(%9.0f msg/s)  ratio %.2f\n",
                name, count, o.median, o.min, count / o.median, p.median, p.min, count / p.median, p.median / o.median);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    uint32_t lossy = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 100000;
    if (enet_initialize() != 0)
        return 1;
    compare("0% loss, direct", count, runs, 0.0);
    if (lossy > 0)
        compare("5% loss, relay", lossy, 1, 0.05);
    enet_deinitialize();
    return 0;
}
