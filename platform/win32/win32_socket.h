// Our stand-in for Windows Sockets 1.1 over the system's BSD sockets. The socket
// calls themselves (socket, bind, sendto, recvfrom, select, setsockopt,
// getsockopt, shutdown, gethostname) have the same shapes on both sides and come
// from the system; what Windows Sockets adds is here: the SOCKET type and its
// error values, start-up and clean-up, the per-thread error code with its WSAE
// codes, closesocket and the non-blocking switch of ioctlsocket. The engine passes
// select the highest socket + 1, which Windows ignores and Linux needs.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int SD_SEND = SHUT_WR;

// Error codes as WSAGetLastError answers them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
// Any other system error answers WIN32_WSA_OTHER_BASE + errno.
constexpr int WIN32_WSA_OTHER_BASE = 12000;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
};

constexpr uint16_t win32_make_word(uint8_t low, uint8_t high)
{
    return static_cast<uint16_t>(low | (high << 8));
}

// Starts the sockets library for this process: 0, and the version in use (the one
// asked for, at most 2.2) in *data; WSAEINVAL (10022) for a version below 1.1.
// Calls are counted; each wants a WSACleanup.
int WSAStartup(uint16_t version_requested, WSADATA* data);
// Ends one WSAStartup: 0, or SOCKET_ERROR with WSANOTINITIALISED when none is open.
int WSACleanup();
// The last socket error of the calling thread as a WSAE code (0 when none).
int WSAGetLastError();
void WSASetLastError(int error);
// Nothing here ever blocks, so there is never a blocking call to cancel: 0.
int WSACancelBlockingCall();

// Closes a socket: 0 or SOCKET_ERROR.
int closesocket(SOCKET s);
// FIONBIO with a non-zero *argument makes the socket non-blocking (zero: blocking),
// FIONREAD answers the bytes waiting; other commands fail with WSAEINVAL.
int ioctlsocket(SOCKET s, unsigned long command, unsigned long* argument);

// The host's address record for a name, as gethostbyname answers it, but kept per
// thread as Windows Sockets keeps it (glibc keeps one for the whole process):
// valid until the calling thread asks again. IPv4 addresses only, at most 16.
// Null when the name does not resolve; the error is then WSAGetLastError's.
hostent* win32_gethostbyname(const char* name);

// Batches: what the system does for many datagrams in one call (recvmmsg and
// sendmmsg). Not part of Windows Sockets; on a platform without batches each would
// be a loop of recvfrom or sendto calls with the same results.
struct win32_datagram {
    uint8_t* data;      // receive: a buffer of `size` bytes; send: the bytes
    int size;           // receive: the buffer's size; send: the datagram's length
    int length;         // receive: the datagram's length
    sockaddr_in peer;   // receive: the sender; send: the destination
};
// Takes up to `count` waiting datagrams without waiting for more: how many, or
// SOCKET_ERROR (WSAEWOULDBLOCK when none waits on a non-blocking socket).
int win32_recvfrom_batch(SOCKET s, win32_datagram* datagrams, int count);
// Sends `count` datagrams: how many went out (they go in order; the first one
// that could not stops the batch), or SOCKET_ERROR when the first failed.
int win32_sendto_batch(SOCKET s, const win32_datagram* datagrams, int count);
