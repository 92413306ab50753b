/*
 * Stands between client and server with one socket facing each, and moves datagrams only when pump
 * is called. A pump takes in everything waiting, applies loss and duplication to each arrival,
 * shuffles the batch together with what was held before, and then sends or holds each one. All
 * choices draw on one generator state, so the same seed, faults and order of arrival give the same
 * outcome.
 */
#include "tests/net/net_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarn_net {

namespace {

int open_loopback_socket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("relay: no socket");
    // Asks for 4 MiB, so bursts between two pumps can wait in the socket; the system may grant
    // less.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Non-blocking because pump reads until recvfrom fails; a blocking socket would hang it once
    // empty.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

} // namespace

// The 1 added gives seed 0 the state 1. A state of zero would stay zero through every shift and
// xor.
net_relay::net_relay(uint16_t server_port, const relay_faults& faults)
    : server_port_(server_port), faults_(faults), state_(faults.seed * 0x9E3779B97F4A7C15ull + 1)
{
    uint16_t unused = 0;
    client_fd_ = open_loopback_socket(&client_port_);
    server_fd_ = open_loopback_socket(&unused);
}

net_relay::~net_relay()
{
    close(client_fd_);
    close(server_fd_);
}

uint64_t net_relay::next_bits()
{
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

double net_relay::next_random()
{
    // Keeps the top 53 bits and divides by 2^53, giving a value from 0 up to but not including 1.
    // A chance of 0.0 therefore never happens and 1.0 always does.
    return static_cast<double>(next_bits() >> 11) / 9007199254740992.0;
}

void net_relay::send(const datagram& d)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(d.to_server ? server_port_ : client_peer_port_);
    // With no client heard yet there is nowhere to send; the datagram goes uncounted.
    if (!d.to_server && client_peer_port_ == 0)
        return;
    int fd = d.to_server ? server_fd_ : client_fd_;
    if (sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        ++dropped;  // a full socket buffer loses it, as a network would
    else
        ++carried;
}

int net_relay::pump()
{
    // Held datagrams join the new batch without facing loss or duplication again, but they may be
    // held once more.
    std::vector<datagram> batch = std::move(held_);
    held_.clear();
    int taken = 0;
    // The client side is read first, so a client's port is known before this pump sends replies.
    // Replies go to the client heard last.
    for (int side = 0; side < 2; ++side) {
        int fd = side == 0 ? client_fd_ : server_fd_;
        for (;;) {
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                break;
            ++taken;
            if (side == 0)
                client_peer_port_ = ntohs(from.sin_port);
            if (next_random() < faults_.loss) {
                ++dropped;
                continue;
            }
            datagram d{ side == 0, std::vector<uint8_t>(buffer, buffer + got) };
            if (next_random() < faults_.duplicate) {
                ++duplicated;
                batch.push_back(d);
            }
            batch.push_back(std::move(d));
        }
    }
    // Fisher-Yates over the batch, then some wait for the next pump
    for (size_t i = batch.size(); i > 1; --i)
        std::swap(batch[i - 1], batch[next_bits() % i]);
    for (datagram& d : batch) {
        if (next_random() < faults_.hold)
            held_.push_back(std::move(d));
        else
            send(d);
    }
    // Counts arrivals, lost ones included, but neither extra copies nor datagrams held from
    // before.
    return taken;
}

} // namespace tarn_net
