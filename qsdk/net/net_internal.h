// The layer record and what the network sources share.
#pragma once

#include "qsdk/net/net.h"
#include "qsdk/net/net_services.h"
#include "qsdk/os/timestamp.h"

#include "platform/win32/win32_socket.h"

#include <memory>

struct nw_send_slot {
    std::unique_ptr<uint8_t[]> packet;  // NW_MAX_DATA bytes of data, or none
    uint16_t sequence;
    uint32_t send_time;
    uint16_t length;
};

struct nw_receive_slot {
    std::unique_ptr<uint8_t[]> data;  // NW_MAX_DATA bytes, or none
    uint32_t length;
    uint16_t sequence;
};

constexpr int NW_PING_SAMPLES = 10;

struct reliable_socket {
    nw_send_slot send[NW_WINDOW];
    nw_receive_slot receive[NW_WINDOW];
    uint32_t last_receive_time;
    uint32_t last_send_time;
    int status;
    uint16_t receive_sequence;  // next expected
    uint16_t send_sequence;     // next to send
    net_address peer;
    int32_t ping_samples[NW_PING_SAMPLES];
    uint8_t ping_index;
    uint32_t ping_count;
    int32_t mean_ping;
    uint32_t min_resend;
    // The peer closed while stored packets were still to be delivered: the record
    // closes once they are.
    bool peer_closed;
};

constexpr int NET_STATS_HISTORIES = 8;

struct net_stats_state {
    uint32_t history[NET_STATS_HISTORIES][NET_STATS_SECONDS];
    int seconds;
    timestamp_realtime timer;  // one second
};

struct net_lookup_state;

// Acknowledgements formed while the work step takes a batch of packets; they go
// out together at the end of the batch.
constexpr int NW_ACK_BATCH = 64;
struct nw_pending_ack {
    net_address to;
    uint8_t packet[NW_HEADER_SIZE + 4];
};

struct net_layer {
    SOCKET socket = INVALID_SOCKET;
    int port = 0;
    bool started = false;
    bool ready = false;
    bool non_blocking = false;  // the socket answers "would block" instead of waiting
    bool prefer_dialup = false;
    packet_buffer queues[NET_NUM_TYPES];
    net_stats_state stats;
    reliable_socket records[NW_MAX_SOCKETS];
    int connecting_socket = -1;
    uint32_t last_heartbeat_time = 0;
    uint32_t connect_start_time = 0;
    std::shared_ptr<net_lookup_state> lookup;
    bool collecting_acks = false;
    int pending_ack_count = 0;
    nw_pending_ack pending_acks[NW_ACK_BATCH];
    char diagnostic[512] = {};
};

// The calling thread's current layer (never null).
net_layer& net_current();
// Forms a diagnostic in the layer's text; nothing shows it.
void net_diagnostic(net_layer& layer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Milliseconds of the high-resolution timer.
uint32_t net_now();
sockaddr_in net_to_sockaddr(const net_address& address);
net_address net_from_sockaddr(const sockaddr_in& address);
// Frees every packet of every record and clears them.
void net_reliable_clear_all(net_layer& layer);
// Ends a running host-name lookup of the layer.
void net_lookup_end(net_layer& layer);
