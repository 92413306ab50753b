// Windows Sockets 1.1 over BSD sockets.
#include "platform/win32/win32_socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Maps Windows socket calls onto plain file descriptors and translates errors only when they are
// asked for. A call that fails inside the system leaves its errno in place, while a check made
// here stores a WSA code through set_error, which clears errno; WSAGetLastError then tells by
// errno which of the two is newer. Start-up is merely counted, and the other calls here do not
// consult the count. Name lookups fill one thread-local record. The batch calls build message
// headers on the stack that point straight into the caller's datagrams, so payloads are not copied
// on the way.
std::atomic<int> startup_count{ 0 };
// A code this stand-in set itself; a later failing system call (errno set anew)
// takes precedence, as the next failing call would on Windows.
thread_local int last_error = 0;

// Zeroing errno is what makes the stored code visible, because WSAGetLastError looks at last_error
// only while errno is 0.
void set_error(int code)
{
    last_error = code;
    errno = 0;
}

int error_from_errno(int e)
{
    switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A closed descriptor counts as "not a socket", the same answer as for ENOTSOCK, as Winsock
    // does for closed handles.
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two names differ: with equal values, as on Linux, a second case
    // label would not build.
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
#endif
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENOBUFS: return WSAENOBUFS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // ETIMEDOUT, for example, is 110 on x86 Linux and comes out as 12110.
    default: return WIN32_WSA_OTHER_BASE + e;
    }
}

// The per-thread answer of win32_gethostbyname.
constexpr int MAX_HOST_ADDRESSES = 16;
// The hostent consists mostly of pointers, and these lead into the arrays beside it, so one answer
// needs no allocation and no freeing. address_list has one slot more than addresses for its
// closing null.
struct host_record {
    hostent entry;
    char name[256];
    in_addr addresses[MAX_HOST_ADDRESSES];
    char* address_list[MAX_HOST_ADDRESSES + 1];
    char* aliases[1];
};
thread_local host_record host;

} // namespace

int WSAStartup(uint16_t version_requested, WSADATA* data)
{
    // The low byte is the major version and the high byte the minor one: 0x0101 asks for 1.1.
    uint8_t major = version_requested & 0xFF;
    uint8_t minor = version_requested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAEINVAL;
    if (data) {
        std::memset(data, 0, sizeof *data);
        // A request for 3.0 is granted as 2.2, while 2.0 or 1.1 comes back unchanged.
        data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? win32_make_word(2, 2) : version_requested;
        data->wHighVersion = win32_make_word(2, 2);
        std::strcpy(data->szDescription, "BSD sockets");
        std::strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 1024;
        data->iMaxUdpDg = 65507;
    }
    ++startup_count;
    return 0;
}

int WSACleanup()
{
    int count = startup_count.load();
    // Takes one off only while the count is positive. A failed exchange reloads count, so of two
    // threads ending the last start-up one moves it from 1 to 0 and the other sees 0 and reports
    // the error.
    while (count > 0 && !startup_count.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        set_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError()
{
    // Reading does not clear the error, so asking twice gives the same answer. Other library calls
    // on this thread set errno too, so ask directly after the failing call.
    return errno != 0 ? error_from_errno(errno) : last_error;
}

void WSASetLastError(int error)
{
    set_error(error);
}

int WSACancelBlockingCall()
{
    return 0;
}

int closesocket(SOCKET s)
{
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, unsigned long command, unsigned long* argument)
{
    if (!argument) {
        set_error(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (command == static_cast<unsigned long>(FIONBIO)) {
        // The current flags are read first so that only O_NONBLOCK changes and the rest are
        // written back as they were.
        int flags = fcntl(s, F_GETFL, 0);
        if (flags < 0)
            return SOCKET_ERROR;
        flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (command == static_cast<unsigned long>(FIONREAD)) {
        // The system writes an int here, whereas the caller's variable is an unsigned long; going
        // through a local fills all of its bytes.
        int waiting = 0;
        if (ioctl(s, FIONREAD, &waiting) != 0)
            return SOCKET_ERROR;
        *argument = static_cast<unsigned long>(waiting);
        return 0;
    }
    set_error(WSAEINVAL);
    return SOCKET_ERROR;
}

hostent* win32_gethostbyname(const char* name)
{
    if (!name) {
        set_error(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) {
        set_error(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    int count = 0;
    for (addrinfo* a = list; a && count < MAX_HOST_ADDRESSES; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        // An address that still comes twice is kept once; the scan is short, since at most 16 are
        // stored.
        bool seen = false;
        for (int i = 0; i < count; ++i)
            seen |= host.addresses[i].s_addr == address.s_addr;
        if (!seen)
            host.addresses[count++] = address;
    }
    // The addresses were copied by value, so the list can go before the count is checked, which
    // covers both ways out.
    freeaddrinfo(list);
    if (count == 0) {
        set_error(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // The record carries the name as asked, cut to 255 characters. strncpy adds no terminator when
    // it fills the space, hence the explicit zero.
    std::strncpy(host.name, name, sizeof host.name - 1);
    host.name[sizeof host.name - 1] = 0;
    for (int i = 0; i < count; ++i)
        host.address_list[i] = reinterpret_cast<char*>(&host.addresses[i]);
    host.address_list[count] = nullptr;
    host.aliases[0] = nullptr;
    host.entry.h_name = host.name;
    host.entry.h_aliases = host.aliases;
    host.entry.h_addrtype = AF_INET;
    host.entry.h_length = sizeof(in_addr);
    host.entry.h_addr_list = host.address_list;
    return &host.entry;
}

// Gives each datagram one header with one vector and has recvmmsg fill buffers, lengths and
// senders in a single call. The count is capped at 64: asking for 100 yields at most 64, and the
// caller asks again for the rest.
int win32_recvfrom_batch(SOCKET s, win32_datagram* datagrams, int count)
{
    constexpr int MAX_BATCH = 64;
    count = count < MAX_BATCH ? count : MAX_BATCH;
    if (!datagrams || count <= 0) {
        set_error(WSAEINVAL);
        return SOCKET_ERROR;
    }
    mmsghdr messages[MAX_BATCH];
    iovec vectors[MAX_BATCH];
    std::memset(messages, 0, sizeof(mmsghdr) * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        vectors[i].iov_base = datagrams[i].data;
        vectors[i].iov_len = static_cast<size_t>(datagrams[i].size);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &datagrams[i].peer;
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    // MSG_DONTWAIT makes this return at once even on a blocking socket.
    int got = recvmmsg(s, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (got < 0)
        return SOCKET_ERROR;
    for (int i = 0; i < got; ++i) {
        // a datagram longer than its buffer is cut, as recvfrom cuts it
        datagrams[i].length = static_cast<int>(messages[i].msg_len);
        // The system replaces msg_namelen by the length of the sender's address. A short one means
        // there is no full IPv4 address, and AF_UNSPEC marks the peer as unusable.
        if (messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_in))
            datagrams[i].peer.sin_family = AF_UNSPEC;
    }
    return got;
}

// Works through the datagrams in slices of up to 64, so 150 go out as 64, 64 and 22. A slice that
// is only partly sent ends the loop, because going on would skip the datagram that failed.
int win32_sendto_batch(SOCKET s, const win32_datagram* datagrams, int count)
{
    constexpr int MAX_BATCH = 64;
    if (!datagrams || count <= 0) {
        set_error(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int total = 0;
    while (total < count) {
        int n = count - total < MAX_BATCH ? count - total : MAX_BATCH;
        mmsghdr messages[MAX_BATCH];
        iovec vectors[MAX_BATCH];
        std::memset(messages, 0, sizeof(mmsghdr) * static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const win32_datagram& d = datagrams[total + i];
            vectors[i].iov_base = d.data;
            vectors[i].iov_len = static_cast<size_t>(d.size);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            // msg_name is not const in the system's structure, though sending only reads the
            // address.
            messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&d.peer);
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
        int sent = sendmmsg(s, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
        // A failure in a later slice still returns what went out before, so SOCKET_ERROR means
        // that nothing was sent.
        if (sent < 0)
            return total > 0 ? total : SOCKET_ERROR;
        total += sent;
        if (sent < n)
            break;
    }
    return total;
}
