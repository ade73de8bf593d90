// A factory PC for the factory line's tests: listens on a loopback address
// (any of 127/8) at a free port, answers the order request with scripted
// bytes and serves chunks of an image; records what the camera sent. It
// can leave requests unanswered (moving the manual clock past the camera's
// limit instead of waiting), split its answers into small sends and serve
// chunks of any size.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/cg/board/clock.h"

namespace FactoryTest {

inline std::string Frame(uint32_t command, const std::string& payload) {
    uint32_t header[2] = {htonl(static_cast<uint32_t>(payload.size())), htonl(command)};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

class FactoryPc {
public:
    struct Script {
        std::string order;         // the bytes that answer 0x5001
        std::string image;         // served on 0xF001
        int chunk = 8192;          // bytes per chunk at most (more than asked: oversize)
        bool answerChunks = true;  // false: no chunk request is ever answered
        int dropRequest = -1;      // this chunk request (0 = first) goes unanswered once
        size_t split = 0;          // answers go out in sends of this size (0: whole)
        int64_t advanceUs = 0;     // moved on the manual clock for an unanswered request
    };

    FactoryPc(const char* ip, Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &addr.sin_addr);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(m_listen, 8) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
            m_port = ntohs(addr.sin_port);
        }
        ::pipe(m_stop);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~FactoryPc() {
        ::write(m_stop[1], "x", 1);
        m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
        ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    int port() const { return m_port; }
    int connections() { return Locked(m_connections); }
    std::vector<uint32_t> commands() { return Locked(m_commands); }
    std::vector<int32_t> offsets() { return Locked(m_offsets); }
    std::vector<std::string> results() { return Locked(m_results); }
    std::string mac() { return Locked(m_mac); }
    // Waits until every connection of the camera has ended.
    void WaitIdle() {
        for (int i = 0; i < 20000 && m_open.load() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    template <class T>
    T Locked(const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }

    void AcceptLoop() {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_connections;
            ++m_open;
            m_threads.emplace_back([this, conn] {
                Serve(conn);
                ::close(conn);
                --m_open;
            });
        }
    }

    bool ReadAll(int fd, void* data, size_t n) {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return false;
            ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    void Send(int fd, const std::string& bytes) {
        const size_t step = m_script.split ? m_script.split : bytes.size();
        for (size_t at = 0; at < bytes.size(); at += step) {
            if (::send(fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL) < 0) {
                return;
            }
            if (m_script.split) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void Serve(int fd) {
        int request = 0;
        for (;;) {
            uint32_t header[2];
            if (!ReadAll(fd, header, sizeof header)) return;
            const uint32_t length = ntohl(header[0]);
            const uint32_t command = ntohl(header[1]);
            if (length > 65536) return;
            std::string payload(length, '\0');
            if (length && !ReadAll(fd, &payload[0], length)) return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(command);
                if (command == 0xF005) m_mac = payload;
                if (command == 0xF003) m_results.push_back(payload.c_str());
            }
            if (command == 0x5001) {
                Send(fd, m_script.order);
            } else if (command == 0xF001 && length == 8) {
                int32_t words[2];
                std::memcpy(words, payload.data(), sizeof words);
                const int32_t offset = static_cast<int32_t>(ntohl(static_cast<uint32_t>(words[0])));
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_offsets.push_back(offset);
                }
                if (!m_script.answerChunks || request++ == m_script.dropRequest) {
                    if (m_script.advanceUs) Board::Clock::Advance(m_script.advanceUs);
                    continue;
                }
                const size_t at = std::min<size_t>(static_cast<size_t>(offset), m_script.image.size());
                const std::string body = m_script.image.substr(at, static_cast<size_t>(m_script.chunk));
                uint32_t reply[4] = {htonl(8), htonl(0xF002), htonl(static_cast<uint32_t>(offset)),
                                     htonl(static_cast<uint32_t>(body.size()))};
                Send(fd, std::string(reinterpret_cast<const char*>(reply), sizeof reply) + body);
            }
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_open{0};
    int m_connections = 0;
    std::vector<uint32_t> m_commands;
    std::vector<int32_t> m_offsets;
    std::vector<std::string> m_results;
    std::string m_mac;
};

}  // namespace FactoryTest
