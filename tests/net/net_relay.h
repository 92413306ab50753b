// A UDP relay on the loopback address that stands between a client and a server
// and drops, duplicates and reorders what it carries, from a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn_net {

struct relay_faults {
    double loss = 0.0;       // chance that a datagram is dropped
    double duplicate = 0.0;  // chance that a carried datagram is sent twice
    double hold = 0.0;       // chance that a datagram waits for the next pump
    uint64_t seed = 1;
};

class net_relay {
public:
    // Carries datagrams between clients that send to port() and the server on
    // 127.0.0.1:server_port; the server sees the relay's second port as its peer.
    net_relay(uint16_t server_port, const relay_faults& faults);
    ~net_relay();
    net_relay(const net_relay&) = delete;
    net_relay& operator=(const net_relay&) = delete;

    uint16_t port() const { return client_port_; }
    // Changes the faults from the next datagram on (the random sequence goes on).
    void set_faults(const relay_faults& faults) { faults_ = faults; }
    // Moves everything waiting on both sides; each pump's datagrams go out shuffled.
    // Answers how many datagrams it took in.
    int pump();

    uint64_t carried = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;

private:
    struct datagram {
        bool to_server;
        std::vector<uint8_t> bytes;
    };
    double next_random();
    uint64_t next_bits();
    void send(const datagram& d);

    int client_fd_ = -1;
    int server_fd_ = -1;
    uint16_t client_port_ = 0;
    uint16_t server_port_ = 0;
    uint16_t client_peer_port_ = 0;  // learned from the first client datagram
    relay_faults faults_;
    uint64_t state_;
    std::vector<datagram> held_;
};

} // namespace tarn_net
