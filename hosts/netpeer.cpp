// netpeer: the engine's reliable connections from the command line.
//
//   netpeer --listen PORT [--once]
//       accepts reliable connections on the UDP port and prints each message
//       received as one line on standard output; with --once it ends when its
//       connections have closed after the first one came.
//   netpeer --connect HOST:PORT [--port LOCAL]
//       connects (from the local UDP port, or the first free one from 4201) and
//       sends each line of standard input as one reliable message (lines longer
//       than 600 bytes as several; empty lines are skipped); it closes the
//       connection once everything was answered.
//
// Connection events go to standard error. Exit code 0 on success, 1 on a network
// failure (for --listen --once: also when any connection broke), 2 on a bad command
// line (a port outside 1024 to 65534 included).
#include "qsdk/net/net.h"
#include "platform/win32/win32_program.h"

#include "platform/win32/win32.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: netpeer --listen PORT [--once]\n"
                         "       netpeer --connect HOST:PORT [--port LOCAL]\n");
    return 2;
}

// A mistake on the command line: one line naming the option and what it takes.
int bad_option(const std::string& option, const std::string& value, const char* takes)
{
    std::fprintf(stderr, "netpeer: %s %s: %s\n", option.c_str(), value.c_str(), takes);
    return 2;
}

bool parse_port(const char* text, int* port)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 1 || value > 65535)
        return false;
    *port = static_cast<int>(value);
    return true;
}

std::string address_text(const net_address& address)
{
    char text[64];
    net_address_to_text(text, sizeof text, address);
    return text;
}

// The network layer's own diagnostic speaks of its socket in the original's words; the
// port is a UDP one. One line, ended.
void print_port_failure(int port)
{
    std::string why = net_last_diagnostic();
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
        why.pop_back();
    for (size_t at; (at = why.find("TCP")) != std::string::npos;)
        why.replace(at, 3, "UDP");
    std::fprintf(stderr, "netpeer: cannot open UDP port %d%s%s\n", port, why.empty() ? "" : ": ", why.c_str());
}

// False, after a message, for a port outside the range the network layer takes.
bool port_in_range(int port)
{
    if (port >= NET_MIN_PORT && port <= NET_MAX_PORT)
        return true;
    std::fprintf(stderr, "netpeer: the port must lie from %d to %d\n", NET_MIN_PORT, NET_MAX_PORT);
    return false;
}

int listen_loop(int port, bool once)
{
    if (!port_in_range(port))
        return 2;
    net_init(port);
    if (!net_is_ready()) {
        print_port_failure(port);
        return 1;
    }
    std::fprintf(stderr, "listening on UDP port %d\n", port);
    struct connection {
        int socket;
        net_address peer;
    };
    std::vector<connection> open;
    bool had_one = false, any_broke = false;
    char buffer[NW_MAX_DATA];
    for (;;) {
        net_address peer{};
        int socket = net_accept_reliable(&peer);
        if (socket > 0) {
            open.push_back({ socket, peer });
            had_one = true;
            std::fprintf(stderr, "connected: %s\n", address_text(peer).c_str());
        }
        for (size_t i = 0; i < open.size();) {
            int n;
            while ((n = nw_NewReceiveReliable(open[i].socket, buffer)) > 0) {
                std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
                std::fputc('\n', stdout);
            }
            std::fflush(stdout);
            int status = net_get_reliable_socket_status(open[i].socket);
            if (status == NW_CONNECTED) {
                ++i;
                continue;
            }
            std::fprintf(stderr, "%s: %s\n", status == NW_FREE ? "closed" : "broken",
                         address_text(open[i].peer).c_str());
            if (status != NW_FREE) {
                nw_NewCloseSocket(&open[i].socket, false);
                any_broke = true;
            }
            open.erase(open.begin() + static_cast<long>(i));
        }
        if (once && had_one && open.empty())
            return any_broke ? 1 : 0;
        Sleep(2);
    }
}

// Sends one message, waiting while the window is full; false when the link broke.
bool send_message(int socket, const char* data, int length)
{
    char unused[NW_MAX_DATA];
    while (net_get_reliable_send_room(socket) == 0) {
        nw_NewReceiveReliable(socket, unused);
        if (net_get_reliable_socket_status(socket) != NW_CONNECTED)
            return false;
        Sleep(1);
    }
    nw_NewSendReliable(socket, data, length);
    return net_get_reliable_socket_status(socket) == NW_CONNECTED;
}

bool send_line(int socket, std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    for (size_t at = 0; at < line.size(); at += NW_MAX_DATA) {
        int length = static_cast<int>(std::min<size_t>(NW_MAX_DATA, line.size() - at));
        if (!send_message(socket, line.data() + at, length))
            return false;
    }
    return true;
}

int connect_and_send(const std::string& target, int local_port)
{
    size_t colon = target.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 || !parse_port(target.c_str() + colon + 1, &port))
        return bad_option("--connect", target, "HOST:PORT, the port from 1 to 65535");
    std::string host = target.substr(0, colon);

    if (local_port > 0) {
        net_init(local_port);
        if (!net_is_ready()) {
            print_port_failure(local_port);
            return 1;
        }
    } else {
        for (local_port = NET_DEFAULT_PORT + 1; local_port < NET_DEFAULT_PORT + 100; ++local_port) {
            net_init(local_port);
            if (net_is_ready())
                break;
            net_shutdown();
        }
    }
    if (!net_is_ready()) {
        print_port_failure(local_port);
        return 1;
    }

    net_address server{ 0, static_cast<uint16_t>(port) };
    net_host_lookup(nullptr, 2, host.c_str());
    int found = 0;
    for (int waited = 0; waited < 10000 && (found = net_host_lookup(&server, 3, nullptr)) == 0; waited += 5)
        Sleep(5);
    if (found != 1) {
        std::fprintf(stderr, "netpeer: cannot resolve %s\n", host.c_str());
        return 1;
    }
    server.port = static_cast<uint16_t>(port);

    int socket = -1;
    nw_ConnectToServer(&socket, server);
    char unused[NW_MAX_DATA];
    for (int waited = 0; socket > 0 && net_get_reliable_socket_status(socket) == NW_CONNECTING && waited < 5000;
         waited += 5) {
        nw_NewReceiveReliable(socket, unused);
        Sleep(5);
    }
    if (socket <= 0 || net_get_reliable_socket_status(socket) != NW_CONNECTED) {
        std::fprintf(stderr, "netpeer: no connection to %s\n", address_text(server).c_str());
        return 1;
    }
    std::fprintf(stderr, "connected: %s\n", address_text(server).c_str());

    // Standard input is read as it comes, and the connection is kept working while
    // none does, so its keep-alives go out during long pauses. The unfinished line
    // holds at most one message and what one read adds: a longer line goes out as
    // its messages fill (as it would once ended), so input without line ends never
    // grows the program, and each byte is looked at once.
    std::string pending;
    bool ok = true;
    for (bool input_open = true; input_open && ok;) {
        pollfd p{ STDIN_FILENO, POLLIN, 0 };
        int ready = poll(&p, 1, 20);
        if (ready > 0) {
            char chunk[4096];
            ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                input_open = false;
            } else {
                size_t from = pending.size();  // what is kept holds no line end
                pending.append(chunk, static_cast<size_t>(n));
                size_t start = 0;
                for (size_t end; ok && (end = pending.find('\n', from)) != std::string::npos; from = start) {
                    ok = send_line(socket, pending.substr(start, end - start));
                    start = end + 1;
                }
                // a message is sent only once a byte more of its line is there: a
                // line end or a carriage return before it could still end the line
                while (ok && pending.size() - start > static_cast<size_t>(NW_MAX_DATA)) {
                    ok = send_message(socket, pending.data() + start, NW_MAX_DATA);
                    start += NW_MAX_DATA;
                }
                pending.erase(0, start);
            }
        }
        nw_NewReceiveReliable(socket, unused);
        ok = ok && net_get_reliable_socket_status(socket) == NW_CONNECTED;
    }
    if (ok && !pending.empty())
        ok = send_line(socket, pending);
    // everything must be answered before the close, which overtakes what is resent
    while (ok && net_get_reliable_unacked(socket) > 0) {
        nw_NewReceiveReliable(socket, unused);
        ok = net_get_reliable_socket_status(socket) == NW_CONNECTED;
        Sleep(1);
    }
    if (!ok) {
        std::fprintf(stderr, "netpeer: the connection to %s broke\n", address_text(server).c_str());
        return 1;
    }
    nw_NewCloseSocket(&socket, true);
    std::fprintf(stderr, "closed: %s\n", address_text(server).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    win32_program_start("netpeer");
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    if ((args[0] == "--listen" || args[0] == "--connect") && args.size() == 1) {
        std::fprintf(stderr, "netpeer: %s: a value must follow\n", args[0].c_str());
        return 2;
    }
    if (args[0] == "--listen") {
        int port = 0;
        if (!parse_port(args[1].c_str(), &port))
            return bad_option(args[0], args[1], "a port from 1024 to 65534");
        bool once = false;
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] != "--once") {
                std::fprintf(stderr, "netpeer: %s: unknown option after --listen\n", args[i].c_str());
                return 2;
            }
            once = true;
        }
        return listen_loop(port, once);
    }
    if (args[0] == "--connect") {
        int local_port = 0;
        if (args.size() >= 3 && args[2] == "--port") {
            if (args.size() == 3) {
                std::fprintf(stderr, "netpeer: --port: a value must follow\n");
                return 2;
            }
            if (!parse_port(args[3].c_str(), &local_port))
                return bad_option(args[2], args[3], "a port from 1024 to 65534");
            if (!port_in_range(local_port))
                return 2;
        }
        size_t used = local_port > 0 ? 4 : 2;
        if (args.size() > used) {
            std::fprintf(stderr, "netpeer: %s: unknown option after --connect\n", args[used].c_str());
            return 2;
        }
        return connect_and_send(args[1], local_port);
    }
    std::fprintf(stderr, "netpeer: %s: unknown option (--listen or --connect)\n", args[0].c_str());
    return 2;
}
