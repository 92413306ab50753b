// Test helpers for the network layer: free loopback ports, a raw UDP peer that
// speaks the wire format by hand, and a clock the tests move.
#pragma once

#include "qsdk/net/net.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarn_net {

constexpr uint32_t LOOPBACK = 0x7F000001;

// A UDP port on the loopback address that nothing is bound to right now (another
// program may take it before it is bound: prefer init_on_free_port).
uint16_t free_udp_port();
// Starts the current layer on a free port and answers it; a port taken between
// finding it and binding it is given up for another, so no test races for ports.
uint16_t init_on_free_port();

// While alive, every Sleep on the test clock on this thread runs `f` after moving the
// clock on: the other side of a blocking call (a server answering a connect) plays
// in the same thread, on the same clock.
class while_sleeping {
public:
    explicit while_sleeping(std::function<void()> f);
    ~while_sleeping();
    while_sleeping(const while_sleeping&) = delete;
    while_sleeping& operator=(const while_sleeping&) = delete;

private:
    static void run(void* self);
    std::function<void()> f_;
};

struct packet {
    nw_header header;
    std::vector<uint8_t> data;
    // the acknowledged number of an acknowledgement
    uint32_t acknowledged() const;
};

// A plain UDP socket on 127.0.0.1 that sends and reads datagrams by hand.
class raw_peer {
public:
    raw_peer();
    ~raw_peer();
    raw_peer(const raw_peer&) = delete;
    raw_peer& operator=(const raw_peer&) = delete;

    uint16_t port() const { return port_; }
    net_address address() const { return net_address{ LOOPBACK, port_ }; }
    void send_raw(uint16_t to_port, const std::vector<uint8_t>& bytes);
    // A type-1 datagram holding the header and data (header.length is taken as is).
    void send_packet(uint16_t to_port, const nw_header& header, const std::vector<uint8_t>& data = {});
    // Waits up to timeout_ms (real time) for a datagram.
    std::optional<std::vector<uint8_t>> receive_raw(int timeout_ms, net_address* from = nullptr);
    // The next type-1 datagram decoded (others are skipped), or none within the time.
    std::optional<packet> receive_packet(int timeout_ms);
    // Discards everything waiting.
    void drain();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The test clock: starts it at a fixed count, so the timer starts from there.
void start_test_clock();
// Moves the test clock on by ms.
void advance(uint32_t ms);

// Runs nw_WorkReliable on the current layer until pred() holds or `ms` of real time
// passed; answers pred().
template <typename P>
bool work_until(P pred, int ms = 2000);

void real_sleep_ms(int ms);
uint64_t real_ms();

template <typename P>
bool work_until(P pred, int ms)
{
    uint64_t end = real_ms() + static_cast<uint64_t>(ms);
    for (;;) {
        nw_WorkReliable();
        if (pred())
            return true;
        if (real_ms() > end)
            return false;
        real_sleep_ms(1);
    }
}

} // namespace tarn_net
