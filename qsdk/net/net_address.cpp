// Address texts and comparisons, this host's own addresses and the host-name lookup
// thread.
#include "qsdk/net/net_internal.h"

#include <atomic>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

// One lookup's state, shared by the layer and its worker thread; the worker writes
// the address before it sets done, and a lookup that was ended writes nothing.
struct net_lookup_state {
    std::string name;
    uint32_t ip = 0;
    std::atomic<bool> done{ false };
    std::atomic<bool> failed{ false };
    std::atomic<bool> cancelled{ false };
};

namespace {

void lookup_thread(std::shared_ptr<net_lookup_state> state)
{
    hostent* host = win32_gethostbyname(state->name.c_str());
    if (!host || !host->h_addr_list || !host->h_addr_list[0]) {
        state->failed = true;
        return;
    }
    if (state->cancelled)
        return;
    in_addr address;
    std::memcpy(&address, host->h_addr_list[0], sizeof address);
    state->ip = ntohl(address.s_addr);
    state->done = true;
}

bool in_net(uint32_t ip, uint32_t network, int bits)
{
    uint32_t mask = bits == 0 ? 0 : ~0u << (32 - bits);
    return (ip & mask) == (network & mask);
}

} // namespace

void net_address_to_text(char* buffer, int size, const net_address& address)
{
    if (!buffer || size <= 0)
        return;
    std::snprintf(buffer, static_cast<size_t>(size), "IP: %u.%u.%u.%u:%d", address.ip >> 24, (address.ip >> 16) & 0xFF,
                  (address.ip >> 8) & 0xFF, address.ip & 0xFF, address.port);
}

int net_address_compare(const net_address& a, const net_address& b, bool with_port)
{
    if (a.ip != b.ip)
        return -1;
    if (with_port && a.port != b.port)
        return -1;
    return 0;
}

uint32_t net_get_my_address(net_address* address_out)
{
    net_layer& layer = net_current();
    uint32_t ip = 0;
    if (layer.prefer_dialup)
        ip = ntohl(net_get_dialup_address());
    if (ip == 0) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) {
            hostent* host = win32_gethostbyname(name);
            if (host && host->h_addr_list && host->h_addr_list[0]) {
                in_addr address;
                std::memcpy(&address, host->h_addr_list[0], sizeof address);
                ip = ntohl(address.s_addr);
            }
        }
    }
    if (address_out) {
        address_out->ip = ip;
        address_out->port = static_cast<uint16_t>(layer.port);
    }
    return ip;
}

uint32_t net_get_dialup_address()
{
    // The Remote Access Service library does not exist on this platform: there is
    // never a dial-up connection to report.
    return 0;
}

int net_classify_addresses(const uint32_t* ips, int count)
{
    bool found_private = false;
    for (int i = 0; ips && i < count; ++i) {
        uint32_t ip = ips[i];
        if (in_net(ip, 0x0A000000, 8) || in_net(ip, 0xAC100000, 12) || in_net(ip, 0xC0A80000, 16)) {
            found_private = true;
            continue;
        }
        // every 127.x.x.x address is this host (Debian names it 127.0.1.1)
        if (in_net(ip, 0xA9FE0000, 16) || in_net(ip, 0x7F000000, 8))
            continue;
        return 1;
    }
    return found_private ? 2 : 0;
}

int net_find_local_address()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return 0;
    hostent* host = win32_gethostbyname(name);
    if (!host || !host->h_addr_list)
        return 0;
    uint32_t ips[16];
    int count = 0;
    for (char** a = host->h_addr_list; *a && count < 16; ++a) {
        in_addr address;
        std::memcpy(&address, *a, sizeof address);
        ips[count++] = ntohl(address.s_addr);
    }
    return net_classify_addresses(ips, count);
}

void net_lookup_end(net_layer& layer)
{
    if (layer.lookup) {
        // The worker cannot be stopped inside the resolver; it is told to deliver
        // nothing and ends on its own, holding its own share of the state.
        layer.lookup->cancelled = true;
        layer.lookup.reset();
    }
}

int net_host_lookup(net_address* address_out, int mode, const char* name)
{
    net_layer& layer = net_current();
    switch (mode) {
    case 1:
        net_lookup_end(layer);
        return -2;
    case 2: {
        net_lookup_end(layer);
        auto state = std::make_shared<net_lookup_state>();
        state->name = name ? name : "";
        layer.lookup = state;
        std::thread(lookup_thread, state).detach();
        return 1;
    }
    case 3: {
        if (!layer.lookup || layer.lookup->failed)
            return -1;
        if (!layer.lookup->done)
            return 0;
        if (address_out)
            address_out->ip = layer.lookup->ip;
        return 1;
    }
    default:
        return -2;
    }
}

void net_print_reliable_sockets()
{
    net_layer& layer = net_current();
    for (int i = 0; i < NW_MAX_SOCKETS; ++i) {
        const reliable_socket& record = layer.records[i];
        if (record.status == NW_FREE)
            continue;
        net_services_console_print("socket (%d)", i);
        in_addr address;
        address.s_addr = htonl(record.peer.ip);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        net_services_console_print("  address : %s", text);
        net_services_console_print("  ping : %d", record.mean_ping);
    }
}
