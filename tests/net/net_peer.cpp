/*
 * Gives the tests UDP ports, a hand-driven peer and control over time. raw_peer builds and decodes
 * datagrams itself on its own socket, so a test can see exactly what the layer under test puts on
 * the wire. Two clocks are in play: start_test_clock and advance work on the test clock, while
 * receive timeouts, real_sleep_ms and real_ms run on real time. A while_sleeping object joins them
 * to the peer by running a function whenever the test clock is slept on. Running out of ports, or
 * a raw_peer socket that can't be opened or written to, throws std::runtime_error.
 */
#include "tests/net/net_peer.h"

#include "qsdk/os/byte_order.h"

#include "platform/win32/win32.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarn_net {

uint16_t free_udp_port()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Port 0 lets the system choose. The socket is closed again before the port is answered,
        // so the caller can bind it.
        a.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        close(fd);
        uint16_t port = ntohs(a.sin_port);
        // A bind that failed leaves port 0, which the range check turns away. Leaving out the
        // default port means that a layer falling back to it can't be mistaken for one using the
        // port asked for.
        if (port >= NET_MIN_PORT && port <= NET_MAX_PORT && port != NET_DEFAULT_PORT)
            return port;
    }
    throw std::runtime_error("no free UDP port");
}

uint16_t init_on_free_port()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = free_udp_port();
        net_init(port);
        // Both checks count: a layer whose port was taken still reports the port asked for, but is
        // not ready.
        if (net_is_ready() && net_get_port() == port)
            return port;
    }
    throw std::runtime_error("no free UDP port could be bound");
}

while_sleeping::while_sleeping(std::function<void()> f) : f_(std::move(f))
{
    // The hook holds this object's address, which is why the class can't be copied. The destructor
    // clears the hook instead of restoring an earlier one, so two such objects should not overlap.
    win32_set_test_sleep_hook(&while_sleeping::run, this);
}

while_sleeping::~while_sleeping()
{
    win32_set_test_sleep_hook(nullptr, nullptr);
}

void while_sleeping::run(void* self)
{
    static_cast<while_sleeping*>(self)->f_();
}

uint32_t packet::acknowledged() const
{
    // The number is the first four data bytes, lowest first: 05 00 00 00 reads as 5. Shorter data
    // answers 0xFFFFFFFF.
    return data.size() >= 4 ? le_get_u32(data.data()) : 0xFFFFFFFF;
}

raw_peer::raw_peer()
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("raw peer: no socket");
    // Bound with port 0, so the chosen port has to be asked for afterwards.
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
}

raw_peer::~raw_peer()
{
    if (fd_ >= 0)
        close(fd_);
}

void raw_peer::send_raw(uint16_t to_port, const std::vector<uint8_t>& bytes)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK);
    a.sin_port = htons(to_port);
    if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        throw std::runtime_error("raw peer: send failed");
}

void raw_peer::send_packet(uint16_t to_port, const nw_header& header, const std::vector<uint8_t>& data)
{
    // Byte 0 is the type, 1 the kind, 2 the reserved byte, 3-4 the sequence, 5-6 the length and
    // 7-10 the time, numbers lowest byte first. The data follows at 11.
    std::vector<uint8_t> bytes(1 + NW_HEADER_SIZE);
    bytes[0] = NET_TYPE_RELIABLE;
    bytes[1] = header.kind;
    bytes[2] = header.reserved;
    le_put_u16(&bytes[3], header.sequence);
    le_put_u16(&bytes[5], header.length);
    le_put_u32(&bytes[7], header.time);
    bytes.insert(bytes.end(), data.begin(), data.end());
    send_raw(to_port, bytes);
}

std::optional<std::vector<uint8_t>> raw_peer::receive_raw(int timeout_ms, net_address* from)
{
    pollfd p{ fd_, POLLIN, 0 };
    // A timeout and a poll error both answer none. A datagram without bytes is still an answer: an
    // empty vector, not nullopt.
    if (poll(&p, 1, timeout_ms) <= 0)
        return std::nullopt;
    std::vector<uint8_t> bytes(2048);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ssize_t got = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), &n);
    if (got < 0)
        return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    if (from)
        *from = net_address{ ntohl(a.sin_addr.s_addr), ntohs(a.sin_port) };
    return bytes;
}

std::optional<packet> raw_peer::receive_packet(int timeout_ms)
{
    // The deadline is fixed once, so skipped datagrams of other types don't lengthen the wait.
    uint64_t end = real_ms() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        int left = static_cast<int>(end > real_ms() ? end - real_ms() : 0);
        auto bytes = receive_raw(left);
        if (!bytes)
            return std::nullopt;
        if (bytes->empty() || (*bytes)[0] != NET_TYPE_RELIABLE)
            continue;
        packet p;
        const uint8_t* data = nullptr;
        if (!nw_header_read(bytes->data() + 1, bytes->size() - 1, &p.header, &data))
            throw std::runtime_error("raw peer: malformed packet from the layer");
        p.data.assign(data, data + p.header.length);
        return p;
    }
}

void raw_peer::drain()
{
    // A zero timeout never waits, and an empty datagram counts as received, so it doesn't stop the
    // loop early.
    while (receive_raw(0)) {
    }
}

void start_test_clock()
{
    // The clock counts in units of 100 ns: 100000000 of them make the 10 seconds.
    win32_set_test_clock(100000000);  // 10 s in
}

void advance(uint32_t ms)
{
    // Moving the clock through Sleep also runs the hook of a live while_sleeping, which setting
    // the clock would not promise.
    Sleep(ms);
}

void real_sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t real_ms()
{
    // The steady clock never goes back, but its zero point is arbitrary, so only differences
    // between two calls mean anything.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace tarn_net
