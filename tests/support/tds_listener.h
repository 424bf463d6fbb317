/*
 * A loopback server that accepts one client at a time on a thread of its own, reads TDS messages
 * packet by packet, answers each pre-login with a fixed reply and records the login that follows
 * before dropping the connection. The constructor binds, learns the chosen port and starts the
 * thread; tests read port() to point a driver at it and logins() afterwards. The destructor wakes
 * the blocked accept() so the thread returns, joins it and then closes the listening socket. The
 * recorded logins are shared with the test's thread under a mutex.
 */
#pragma once

// A stand-in SQL Server on the loopback address, for what an ODBC driver sends: it answers
// the pre-login without encryption, decodes the login packet that follows as a server reads
// it (user, password, server and database names), and hangs up.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace synchro::test {

// The few socket calls that differ between the systems.
namespace tds_socket {
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket Invalid = INVALID_SOCKET;
constexpr int SendFlags = 0;
inline void close(Socket s) {
    ::closesocket(s);
}
// Wakes the accept() in progress, which then fails: on Windows only closing the socket
// does; elsewhere closing it would not, and the socket is closed once the thread is done.
inline void wake(Socket s) {
    ::closesocket(s);
}
// Nothing left to do here: wake() has already closed the socket.
inline void close_woken(Socket) {}
// Calls WSAStartup on each open, before the first socket call needs it.
inline Socket open() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline Socket accept(Socket listener) {
    return ::accept(listener, nullptr, nullptr);
}
inline void limit_reads(Socket s, int seconds) {
    // Windows takes the read limit in milliseconds as a DWORD, so 5 seconds becomes 5000.
    const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
}
#else
using Socket = int;
constexpr Socket Invalid = -1;
// A send to a client that has hung up then fails with an error instead of raising SIGPIPE, which
// would end the whole test program.
constexpr int SendFlags = MSG_NOSIGNAL;
inline void close(Socket s) {
    ::close(s);
}
inline void wake(Socket s) {
    ::shutdown(s, SHUT_RDWR);
}
inline void close_woken(Socket s) {
    ::close(s);
}
inline Socket open() {
    // SOCK_CLOEXEC keeps the socket from being inherited by programs a test starts.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline Socket accept(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void limit_reads(Socket s, int seconds) {
    // POSIX takes the read limit as a timeval of seconds and microseconds.
    timeval limit{seconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
#endif
} // namespace tds_socket

class TdsListener {
  public:
    struct Login {
        std::string host, user, password, application, server, database;
    };

    TdsListener() {
        listener_ = tds_socket::open();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
        // reads it back into address.
        if (listener_ == tds_socket::Invalid ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("TDS stand-in: cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        // The thread starts last, once listener_ and port_ are set, since serve() reads listener_.
        thread_ = std::thread([this] { serve(); });
    }
    ~TdsListener() {
        // The order matters: wake first so accept() fails, join so the thread is out of the socket
        // calls, and only then close.
        tds_socket::wake(listener_);
        thread_.join();
        tds_socket::close_woken(listener_);
    }
    TdsListener(const TdsListener&) = delete;
    TdsListener& operator=(const TdsListener&) = delete;

    int port() const { return port_; }
    std::vector<Login> logins() const {
        // The server thread appends under the same lock, so a copy is handed back rather than a
        // reference.
        const std::lock_guard guard(mutex_);
        return logins_;
    }

  private:
    static constexpr std::uint8_t PreLogin = 0x12, Login7 = 0x10, Response = 0x04;

    void serve() {
        for (;;) {
            // Any failure here, including the one wake() causes, ends the thread.
            const tds_socket::Socket client = tds_socket::accept(listener_);
            if (client == tds_socket::Invalid)
                return;
            // Bounds each recv() so a client that goes silent cannot keep the thread from
            // returning and hold up the destructor's join().
            tds_socket::limit_reads(client, 5);
            converse(client);
            tds_socket::close(client);
        }
    }

    static bool read_exactly(tds_socket::Socket socket, std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            // recv() gives 0 when the peer closes and a negative value on an error or when the
            // read limit expires; both end the read.
            const auto n = ::recv(socket, reinterpret_cast<char*>(into), static_cast<int>(size), 0);
            if (n <= 0)
                return false;
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // One message: the packets up to the one marked last, their payloads joined.
    static bool read_message(tds_socket::Socket socket, std::uint8_t& type,
                             std::vector<std::uint8_t>& payload) {
        payload.clear();
        for (;;) {
            std::uint8_t header[8];
            if (!read_exactly(socket, header, sizeof header))
                return false;
            type = header[0];
            // The big-endian length counts the 8-byte header too: bytes 0x00 0x3A give 58, so 50
            // payload bytes follow.
            const std::size_t length = header[2] << 8 | header[3];
            // A length below 8 would make the subtraction below wrap around, so such a packet ends
            // the conversation.
            if (length < sizeof header)
                return false;
            const std::size_t at = payload.size();
            payload.resize(at + length - sizeof header);
            if (!read_exactly(socket, payload.data() + at, length - sizeof header))
                return false;
            // Status bit 0x01 marks the message's last packet; otherwise the next packet's payload
            // is appended.
            if (header[1] & 0x01)
                return true;
        }
    }

    void converse(tds_socket::Socket socket) {
        std::uint8_t type = 0;
        std::vector<std::uint8_t> payload;
        while (read_message(socket, type, payload)) {
            if (type == PreLogin) {
                // VERSION (6 bytes) and ENCRYPTION = not supported, then the terminator.
                const std::uint8_t options[] = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01,
                                                0x00, 0x11, 0x00, 0x01, 0xFF, 0x0F,
                                                0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
                // Type, status 0x01 so the client reads it as a complete message, then the length,
                // filled in below.
                std::vector<std::uint8_t> packet = {Response, 0x01, 0x00, 0x00, 0, 0, 1, 0};
                packet.insert(packet.end(), std::begin(options), std::end(options));
                // Only the low length byte is set: 8 header bytes plus 18 option bytes give 26,
                // well under 256.
                packet[3] = static_cast<std::uint8_t>(packet.size());
                if (::send(socket, reinterpret_cast<const char*>(packet.data()),
                           static_cast<int>(packet.size()), tds_socket::SendFlags) < 0)
                    return;
            } else if (type == Login7) {
                // Once the login is recorded the connection is dropped without any reply.
                record(payload);
                return;
            } else {
                return;
            }
        }
    }

    // The fixed part's offset/length pairs, each string in UTF-16LE; the password's bytes
    // are also nibble-swapped and XORed with 0xA5 by the client.
    void record(const std::vector<std::uint8_t>& login) {
        // pair is a byte offset into the payload where a 2-byte offset and a 2-byte count of
        // UTF-16 units sit, both little-endian.
        const auto text = [&](std::size_t pair, bool password) {
            if (pair + 4 > login.size())
                return std::string("<hors paquet>");
            const std::size_t offset = login[pair] | login[pair + 1] << 8;
            const std::size_t units = login[pair + 2] | login[pair + 3] << 8;
            std::string out;
            // Stops early at the payload's end, so a string running past it comes back shortened
            // rather than failing.
            for (std::size_t i = 0; i < units && offset + 2 * i + 1 < login.size(); ++i) {
                std::uint8_t low = login[offset + 2 * i];
                std::uint8_t high = login[offset + 2 * i + 1];
                if (password) {
                    // The client swaps the nibbles and then XORs, so undoing it XORs first and
                    // swaps after.
                    low = static_cast<std::uint8_t>(low ^ 0xA5);
                    low = static_cast<std::uint8_t>(low >> 4 | low << 4);
                    high = static_cast<std::uint8_t>(high ^ 0xA5);
                    high = static_cast<std::uint8_t>(high >> 4 | high << 4);
                }
                const unsigned unit = low | high << 8;
                // The tests' values are ASCII; anything else shows as its code.
                out += unit < 0x80 ? std::string(1, static_cast<char>(unit))
                                   : "\\u" + std::to_string(unit);
            }
            return out;
        };
        // Read in the order of Login's fields; the pairs from 36 to 52 follow each other, and the
        // database's pair is read at 68.
        Login seen{text(36, false), text(40, false), text(44, true),
                   text(48, false), text(52, false), text(68, false)};
        const std::lock_guard guard(mutex_);
        logins_.push_back(std::move(seen));
    }

    tds_socket::Socket listener_ = tds_socket::Invalid;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Login> logins_;
};

} // namespace synchro::test
