#pragma once

// A stand-in SQL Server on the loopback address, for what an ODBC driver sends: it answers
// the pre-login without encryption, decodes the login packet that follows as a server reads
// it (user, password, server and database names), and hangs up.

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace synchro::test {

class TdsListener {
  public:
    struct Login {
        std::string host, user, password, application, server, database;
    };

    TdsListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("TDS stand-in: cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TdsListener() {
        // Wakes the accept() in progress, which then fails.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    TdsListener(const TdsListener&) = delete;
    TdsListener& operator=(const TdsListener&) = delete;

    int port() const { return port_; }
    std::vector<Login> logins() const {
        const std::lock_guard guard(mutex_);
        return logins_;
    }

  private:
    static constexpr std::uint8_t PreLogin = 0x12, Login7 = 0x10, Response = 0x04;

    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            timeval limit{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            converse(client);
            ::close(client);
        }
    }

    static bool read_exactly(int socket, std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(socket, into, size, 0);
            if (n <= 0)
                return false;
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // One message: the packets up to the one marked last, their payloads joined.
    static bool read_message(int socket, std::uint8_t& type, std::vector<std::uint8_t>& payload) {
        payload.clear();
        for (;;) {
            std::uint8_t header[8];
            if (!read_exactly(socket, header, sizeof header))
                return false;
            type = header[0];
            const std::size_t length = header[2] << 8 | header[3];
            if (length < sizeof header)
                return false;
            const std::size_t at = payload.size();
            payload.resize(at + length - sizeof header);
            if (!read_exactly(socket, payload.data() + at, length - sizeof header))
                return false;
            if (header[1] & 0x01)
                return true;
        }
    }

    void converse(int socket) {
        std::uint8_t type = 0;
        std::vector<std::uint8_t> payload;
        while (read_message(socket, type, payload)) {
            if (type == PreLogin) {
                // VERSION (6 bytes) and ENCRYPTION = not supported, then the terminator.
                const std::uint8_t options[] = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01,
                                                0x00, 0x11, 0x00, 0x01, 0xFF, 0x0F,
                                                0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
                std::vector<std::uint8_t> packet = {Response, 0x01, 0x00, 0x00, 0, 0, 1, 0};
                packet.insert(packet.end(), std::begin(options), std::end(options));
                packet[3] = static_cast<std::uint8_t>(packet.size());
                if (::send(socket, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
                    return;
            } else if (type == Login7) {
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
        const auto text = [&](std::size_t pair, bool password) {
            if (pair + 4 > login.size())
                return std::string("<hors paquet>");
            const std::size_t offset = login[pair] | login[pair + 1] << 8;
            const std::size_t units = login[pair + 2] | login[pair + 3] << 8;
            std::string out;
            for (std::size_t i = 0; i < units && offset + 2 * i + 1 < login.size(); ++i) {
                std::uint8_t low = login[offset + 2 * i];
                std::uint8_t high = login[offset + 2 * i + 1];
                if (password) {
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
        Login seen{text(36, false), text(40, false), text(44, true),
                   text(48, false), text(52, false), text(68, false)};
        const std::lock_guard guard(mutex_);
        logins_.push_back(std::move(seen));
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Login> logins_;
};

} // namespace synchro::test
