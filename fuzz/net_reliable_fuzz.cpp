// Fuzz target: datagrams and reliable packets from two peers, fed to a layer with
// the calls of a program between them. The input is a list of steps
// {op: u8, length: u16, bytes}: op bit 0 picks the sender; op >> 1 (mod 6) is
// 0 a datagram handed to the layer, 1 the clock moved on by `length` ms, 2 a
// receive on socket (length mod 41), 3 a send of the bytes on it, 4 an accept,
// 5 a close. Replies go to loopback ports where nothing listens.
//
// Besides not crashing, the layer must keep its promises: every data packet carries
// its own number in its first two bytes (the target writes it there; shorter data
// packets are not handed in), so each record must deliver the numbers 0, 1, 2, ...
// in order from the moment it is opened; the window counts stay in range; and once
// every record is closed, nothing is left unanswered or in use.
#include "fuzz/fuzz_support.h"

#include "qsdk/net/net.h"

#include "platform/win32/win32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;
// ports of the loopback address that nothing listens on during the run
constexpr uint16_t PEER_PORTS[2] = { 9, 19 };

void start_once()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    win32_set_test_clock(10000000);
    for (int port = 30000; port < 30200 && !net_is_ready(); ++port)
        net_init(port);
    if (!net_is_ready())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    start_once();
    net_flush_buffers();
    net_reliable_init();
    // the number each record must deliver next; a free record starts again from 0
    uint16_t expected[NW_MAX_SOCKETS] = {};
    size_t at = 0;
    // the loop ends: each step consumes at least its 3-byte head
    while (size - at >= 3) {
        uint8_t op = data[at];
        size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        length = std::min(length, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        for (int s = 1; s < NW_MAX_SOCKETS; ++s) {
            if (net_get_reliable_socket_status(s) == NW_FREE)
                expected[s] = 0;
        }
        net_address sender{ LOOPBACK, PEER_PORTS[op & 1] };
        int socket = static_cast<int>(length % 41);
        uint8_t buffer[NW_MAX_DATA];
        switch ((op >> 1) % 6) {
        case 0: {
            nw_header header;
            const uint8_t* body = nullptr;
            bool reliable = length > 1 && bytes[0] == NET_TYPE_RELIABLE;
            if (reliable && nw_header_read(bytes.data() + 1, length - 1, &header, &body)) {
                if (header.length > 0)
                    (void)body[header.length - 1];  // the declared data lies inside the datagram
                if (header.kind == NW_DATA || header.kind == NW_DATA_2) {
                    if (header.length < 2)
                        break;
                    bytes[1 + NW_HEADER_SIZE] = static_cast<uint8_t>(header.sequence);
                    bytes[2 + NW_HEADER_SIZE] = static_cast<uint8_t>(header.sequence >> 8);
                }
            }
            net_take_datagram(bytes.data(), length, sender);
            nw_WorkReliable();
            break;
        }
        case 1:
            Sleep(static_cast<DWORD>(length * 97));
            nw_WorkReliable();
            break;
        case 2: {
            int n = nw_NewReceiveReliable(socket, buffer);
            if (n > 0) {
                if (n < 2 || n > NW_MAX_DATA)
                    std::abort();  // only data of 2 to 600 bytes was handed in
                uint16_t number = static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
                if (number != expected[socket])
                    std::abort();  // out of order, repeated or skipped
                expected[socket] = static_cast<uint16_t>(expected[socket] + 1);
            }
            break;
        }
        case 3:
            nw_NewSendReliable(socket, bytes.data(), static_cast<int>(length));
            break;
        case 4:
            net_accept_reliable(nullptr);
            break;
        case 5:
            nw_NewCloseSocket(&socket, (op & 2) != 0);
            break;
        }
        for (int s = 1; s < NW_MAX_SOCKETS; ++s) {
            int unacked = net_get_reliable_unacked(s), room = net_get_reliable_send_room(s);
            if (unacked < 0 || unacked > NW_WINDOW || room < 0 || room > NW_RECEIVE_DISTANCE || room > NW_WINDOW - unacked)
                std::abort();
        }
    }
    // closing every record puts every count back where it started
    for (int s = 1; s < NW_MAX_SOCKETS; ++s) {
        int index = s;
        nw_NewCloseSocket(&index, false);
        if (net_get_reliable_socket_status(s) != NW_FREE || net_get_reliable_unacked(s) != 0 ||
            net_get_reliable_send_room(s) != NW_RECEIVE_DISTANCE)
            std::abort();
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
namespace {

std::vector<uint8_t> packet(uint8_t kind, uint16_t sequence, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(1 + NW_HEADER_SIZE + data.size());
    out[0] = NET_TYPE_RELIABLE;
    nw_header h{ kind, 0, sequence, static_cast<uint16_t>(data.size()), 5 };
    nw_packet_write(out.data() + 1, h, data.data());
    return out;
}

void step(std::vector<uint8_t>& input, uint8_t op, const std::vector<uint8_t>& bytes)
{
    input.push_back(op);
    input.push_back(static_cast<uint8_t>(bytes.size()));
    input.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

} // namespace

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // a peer connects, is accepted, sends out of order, is answered, and closes
    std::vector<uint8_t> session;
    step(session, 0, packet(NW_CONNECT, NW_CONNECT_SEQUENCE, {}));
    step(session, 0, packet(NW_HEARTBEAT, NW_HEARTBEAT_SEQUENCE, {}));
    step(session, 8, {});
    step(session, 0, packet(NW_DATA, 1, { 'b', 'b' }));
    step(session, 0, packet(NW_DATA, 0, { 'a', 'a' }));
    step(session, 4, std::vector<uint8_t>(1, 0));
    step(session, 4, std::vector<uint8_t>(1, 0));
    step(session, 6, { 'x', 'y' });
    step(session, 0, packet(NW_ACK, 0, { 0, 0, 0, 0 }));
    step(session, 2, std::vector<uint8_t>(40, 0));
    step(session, 0, packet(NW_KEEP_ALIVE, 0, {}));
    step(session, 0, packet(NW_CLOSE, NW_CONNECT_SEQUENCE, {}));
    // a second peer tries the same and a stranger sends data
    std::vector<uint8_t> two;
    step(two, 1, packet(NW_CONNECT, NW_CONNECT_SEQUENCE, {}));
    step(two, 0, packet(NW_CONNECT, NW_CONNECT_SEQUENCE, {}));
    step(two, 1, packet(NW_HEARTBEAT, NW_HEARTBEAT_SEQUENCE, {}));
    step(two, 0, packet(NW_DATA, 0, { 'z', 'z' }));
    step(two, 8, {});
    step(two, 2, std::vector<uint8_t>(600, 0));
    std::vector<uint8_t> datagrams;
    step(datagrams, 0, { 0, 1, 2, 3 });
    step(datagrams, 0, { 2 });
    step(datagrams, 0, { 7, 7 });
    return fuzz_write_seed(dir, "session", session) && fuzz_write_seed(dir, "two_peers", two) &&
           fuzz_write_seed(dir, "datagrams", datagrams);
}
#endif
