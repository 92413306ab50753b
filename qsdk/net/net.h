// The engine's network layer: UDP datagrams of one type byte and a payload through
// one socket, sorted into three receive queues by type; traffic statistics; address
// helpers with a host-name lookup thread; and, on the type-1 datagrams, up to 39
// reliable connections (numbered packets, acknowledgements, resending, in-order
// delivery, heartbeats, keep-alives and time-outs).
//
// All state lives in one `net_layer` record. Every call works on the calling
// thread's current layer, which is a program-wide default instance until
// `net_layer_select` picks another, so a client and a server can run in one process.
// Nothing is shown: diagnostics are formed into the layer's own text
// (`net_last_diagnostic`).
#pragma once

#include <cstddef>
#include <cstdint>

// Datagrams ------------------------------------------------------------------------

constexpr int NET_DEFAULT_PORT = 4200;
constexpr int NET_MIN_PORT = 1024;
constexpr int NET_MAX_PORT = 65534;
// A datagram is received into this many bytes: the type byte and its payload.
constexpr int NET_DATAGRAM_SIZE = 680;
constexpr int NET_MAX_PAYLOAD = NET_DATAGRAM_SIZE - 1;
// Types 0 (unreliable), 1 (reliable protocol) and 2 (a third queue).
constexpr int NET_TYPE_UNRELIABLE = 0;
constexpr int NET_TYPE_RELIABLE = 1;
constexpr int NET_NUM_TYPES = 3;
constexpr int NET_QUEUE_SLOTS = 96;
constexpr uint32_t NET_BROADCAST_IP = 0xFFFFFFFF;
// Every datagram counts this many bytes of overhead in the statistics.
constexpr uint32_t NET_DATAGRAM_OVERHEAD = 30;

// An address in host byte order.
struct net_address {
    uint32_t ip;
    uint16_t port;
};

// One receive queue: 96 slots handed out lowest first, taken out oldest first.
struct packet_buffer {
    struct slot {
        int32_t sequence;  // -1 when free
        uint32_t length;
        net_address sender;
        uint8_t data[NET_DATAGRAM_SIZE];
    };
    slot slots[NET_QUEUE_SLOTS];
    int32_t next_sequence;
    int32_t oldest_sequence;  // -1 while the queue has never held anything
    int32_t newest_sequence;

    void init();
    // Stores a copy of at most NET_DATAGRAM_SIZE bytes; a full queue drops it.
    void put(const uint8_t* data, uint32_t length, const net_address& sender);
    // Copies the oldest datagram (its whole length, at most NET_DATAGRAM_SIZE bytes)
    // and frees its slot; false when the queue is empty.
    bool get_oldest(uint8_t* buffer, uint32_t* length_out, net_address* sender_out);
};

// The state of one network layer; opaque.
struct net_layer;

// A new layer, not started; the caller owns it and frees it with net_layer_destroy
// (which shuts it down first). Never the default instance.
net_layer* net_layer_create();
void net_layer_destroy(net_layer* layer);
// Makes `layer` the calling thread's current layer (null: the default instance) and
// returns the previous one.
net_layer* net_layer_select(net_layer* layer);
net_layer* net_layer_current();

// Starts the layer: reads "ConnectionSpeed" from the registry (nothing depends on
// it), starts the sockets library, the timer and the socket on `port` (see
// net_create_socket), empties the queues and resets the statistics. Registers the
// shutdown of every started layer at program exit (once).
void net_init(int port);
// Closes the socket and ends the sockets library; only when started.
void net_shutdown();
// Creates the UDP socket bound to any local address on `port` (1024 to 65534,
// otherwise 4200), sets its options, clears the reliable records and makes the
// layer ready. After a failure the layer stays not ready.
void net_create_socket(int port);
// Allows broadcast, makes the socket non-blocking and grows a receive buffer smaller
// than 32769 bytes.
void net_set_socket_options(int socket);
// True while the socket is bound and the reliable records are cleared.
bool net_is_ready();
// The port the layer chose (also when binding it failed); 0 before net_init.
int net_get_port();
// The last diagnostic the layer formed ("" when none); valid until the next one.
const char* net_last_diagnostic();

// Sends the type byte and the payload: bytes sent (type byte included), -2 when the
// send would block, -1 on any other failure (also for a negative length or one over
// NET_MAX_PAYLOAD, which no receiver could take whole).
int net_send_datagram(const void* payload, int length, int flags, const net_address& address, int type);
// Sends a type-0 datagram: 1 when it went out, else 0 (not ready, port 0, socket not
// writable, would block, failed).
int pktnet_send(const net_address& address, const void* payload, int length);
// pktnet_send to the broadcast address on `port`.
int net_broadcast(int port, const void* payload, int length);
// Advances the statistics and moves every waiting datagram into its type's queue.
void net_receive_pump();
// Takes one received datagram as the pump does: sorts it into its type's queue by
// its first byte and counts it; an empty one or one of an unknown type is dropped.
// (The pump's own step; tests and replays hand datagrams in through it.)
void net_take_datagram(const uint8_t* datagram, size_t length, const net_address& sender);
// The oldest type-0 datagram's payload (buffer of NET_DATAGRAM_SIZE bytes): its
// length, or 0 when none waits.
int net_get_datagram(void* buffer, net_address* address_out);
// The oldest datagram of a type, at most `max` bytes copied: its whole length, or -1
// for a bad type or an empty queue.
int net_buffer_get(void* buffer, int max, int flags, net_address* address_out, int type);
bool net_buffer_has_data(int type);
void net_flush_buffers();
// The result of a zero-time select for writing on the socket (1 writable, 0 not,
// -1 failed or no socket).
int net_select_write();

// Traffic statistics: 30 one-second entries per history, counted on the layer's
// one-second real-time timer.
constexpr int NET_STATS_SECONDS = 30;
void net_stats_reset();
void net_stats_tick();
void net_stats_add(uint32_t bytes, uint32_t overhead, bool sent, bool reliable);
// The sum over the kept seconds of one history.
uint32_t net_stats_total(bool overhead, bool sent, bool reliable);
// Seconds counted so far (0 to 30).
int net_stats_seconds();

// Addresses --------------------------------------------------------------------------

// "IP: a.b.c.d:port" into buffer (cut to size).
void net_address_to_text(char* buffer, int size, const net_address& address);
// 0 when the ip (and, with with_port, the port) are equal, else -1.
int net_address_compare(const net_address& a, const net_address& b, bool with_port);
// This host's ip (the first address of its own name; a dial-up address when
// preferred and present) and the layer's port.
uint32_t net_get_my_address(net_address* address_out);
// The dial-up connection's ip: there is no dial-up service here, so always 0.
uint32_t net_get_dialup_address();
// 1 when the host has an address that is neither private, link-local nor loopback;
// 2 when it has only private ones; 0 otherwise (or when its name does not resolve).
int net_find_local_address();
// The same judgement over a list of ips (host order).
int net_classify_addresses(const uint32_t* ips, int count);
// Host-name lookup on a thread. Mode 2 starts a lookup of `name` (ending a running
// one) and answers 1; mode 3 polls: 1 with the address when done, -1 when it failed
// or none runs, 0 while pending; mode 1 ends a running lookup and answers -2; other
// modes answer -2. A lookup that is ended delivers nothing.
int net_host_lookup(net_address* address_out, int mode, const char* name);
// Prints each reliable record in use (index, address, ping) to the console.
void net_print_reliable_sockets();

// Reliable connections ------------------------------------------------------------------

constexpr int NW_MAX_SOCKETS = 40;  // record 0 is never given out
constexpr int NW_WINDOW = 75;       // send and receive slots per connection
// A receiver ignores data packets numbered this many or more above the next one it
// expects.
constexpr int NW_RECEIVE_DISTANCE = 74;
constexpr int NW_HEADER_SIZE = 10;
constexpr int NW_MAX_DATA = 600;
constexpr int NW_MAX_PACKET = NW_HEADER_SIZE + NW_MAX_DATA;
static_assert(NW_MAX_PACKET <= NET_MAX_PAYLOAD);

enum nw_kind : uint8_t {
    NW_ACK = 0,
    NW_DATA = 1,
    NW_DATA_2 = 2,  // handled as NW_DATA
    NW_CONNECT = 3,
    NW_CLOSE = 4,
    NW_KEEP_ALIVE = 5,
    NW_HEARTBEAT = 6,
};
constexpr uint16_t NW_CONNECT_SEQUENCE = 322;
constexpr uint16_t NW_HEARTBEAT_SEQUENCE = 65213;

enum nw_status : int {
    NW_FREE = 0,
    NW_CONNECTED = 1,
    NW_BROKEN = 2,
    NW_WAITING = 4,     // opened by a peer, waiting for net_accept_reliable
    NW_CONNECTING = 5,  // connecting (client) or half-open (server)
};

constexpr uint32_t NW_MIN_RESEND_DEFAULT = 750;
constexpr uint32_t NW_MIN_RESEND_FLOOR = 333;
constexpr uint32_t NW_KEEP_ALIVE_AFTER = 10000;
constexpr uint32_t NW_SILENCE_TIMEOUT = 40000;
constexpr uint32_t NW_CONNECT_TIMEOUT = 60000;

// The 10-byte header of a reliable packet.
struct nw_header {
    uint8_t kind;
    uint8_t reserved;
    uint16_t sequence;
    uint16_t length;  // data bytes that follow
    uint32_t time;
};

// Reads the header of a reliable packet of `size` bytes; false when the packet is
// shorter than the header or than the data length it declares. On success *data
// points at the header's `length` data bytes inside `packet`.
bool nw_header_read(const uint8_t* packet, size_t size, nw_header* header, const uint8_t** data);
// Writes the header and `header.length` bytes of data into out (NW_MAX_PACKET bytes
// at least; the length must be at most NW_MAX_DATA); answers the packet's size.
int nw_packet_write(uint8_t* out, const nw_header& header, const void* data);

// Clears all 40 records; answers 1.
int net_reliable_init();
// Opens a connection to a server (blocks up to 60 s while the server answers the
// request, then up to 2 s for its first heartbeat answer); on success *socket_out
// holds the record's index, whose status tells whether it is connected yet.
void nw_ConnectToServer(int* socket_out, const net_address& server_address);
// The first connection a peer opened (status 4) becomes connected: its index and
// peer address, or -1 when none waits.
int net_accept_reliable(net_address* address_out);
// Sends one message of 0 to 600 bytes on a connected record: the send result (bytes,
// -2 when it would block and will be resent) or 0 when refused. With all 75 send
// slots in use the connection breaks (status 2) and 0 is answered, whatever the
// length; otherwise a message over 600 bytes is refused (see
// net_get_reliable_send_room). An empty message is delivered as a length of 0.
int nw_NewSendReliable(int socket, const void* data, int length);
// Sends messages[0..count) (lengths[i] bytes each) as nw_NewSendReliable would, one
// after another, handing the datagrams to the system in batches: how many messages
// were taken (each stored in the window and sent, or left for the next work step to
// resend when the socket took no more); it stops at the first one refused, as
// nw_NewSendReliable refuses it (a full window breaks the connection).
int nw_send_reliable_batch(int socket, const void* const* messages, const int* lengths, int count);
// Runs the protocol work (nw_WorkReliable), then takes the next message in order
// into buffer (NW_MAX_DATA bytes): its length, 0 when none is due, -1 for a bad
// index.
int nw_NewReceiveReliable(int socket, void* buffer);
// Runs the protocol work once, then takes up to `max` messages in order, message i
// into buffers + i * NW_MAX_DATA with its length in lengths[i]: how many were taken
// (0 when none is due or the record is not connected), or -1 for a bad index.
int nw_receive_reliable_batch(int socket, void* buffers, int* lengths, int max);
// Frees the record (sending the peer a close when asked) and sets *socket_ptr to -1.
void nw_NewCloseSocket(int* socket_ptr, bool send_close);
// Closes every record in use whose peer is the address (ip and port).
void net_close_by_address(const net_address& address, bool send_close);
// The record's status (nw_status; record 0 answers free), or -1 for an index below 0
// or of 40 and more.
int net_get_reliable_socket_status(int socket);
// How many messages may be sent now without breaking the connection or running
// ahead of what the peer takes: the free send slots, less as the oldest unanswered
// message falls behind (0 to 74); -1 for a bad index.
int net_get_reliable_send_room(int socket);
// Messages sent and not yet answered (0 to 75), or -1 for a bad index.
int net_get_reliable_unacked(int socket);
// The mean ping in ms (0 until known), or -1 for a bad index.
int net_get_ping(int socket);
// Presets the mean ping while fewer than 10 samples were taken.
void net_set_ping(int socket, int ms);
// Sets the minimum resend interval; values below 333 are ignored.
void net_set_min_resend_interval(int socket, int ms);
// The resend interval for a mean ping and a minimum resend interval.
uint32_t nw_resend_interval(int32_t mean_ping, uint32_t min_resend);
void net_send_ack(const net_address& address, uint32_t sequence, uint32_t time);
void net_send_heartbeat(const net_address& address);
// The protocol work: takes the waiting reliable datagrams, answers them, resends,
// sends heartbeats and keep-alives and times records out.
void nw_WorkReliable();
