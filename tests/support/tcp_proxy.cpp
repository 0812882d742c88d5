#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace qvtest {

struct TcpProxy::Pair {
    std::atomic<int> client{-1};
    std::atomic<int> server{-1};
};

namespace {

int connectTo(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeFd(std::atomic<int>& fd) {
    const int f = fd.exchange(-1);
    if (f >= 0) {
        ::shutdown(f, SHUT_RDWR);
        ::close(f);
    }
}

}  // namespace

TcpProxy::TcpProxy(const std::string& host, int port) : host_(host), targetPort_(port) {
    listen();
    if (listener_ < 0) throw std::runtime_error("the TCP proxy could not listen");
    acceptor_ = std::thread([this] { accept(); });
}

TcpProxy::~TcpProxy() {
    ending_ = true;
    acceptor_.join();
    closeAll();
    for (std::thread& t : threads_) t.join();
    if (listener_ >= 0) ::close(listener_);
}

void TcpProxy::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
}

void TcpProxy::accept() {
    while (!ending_) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd = listener_;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) continue;
        if (const int d = delayNewMs_; d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        const int server = connectTo(host_, targetPort_);
        if (server < 0 || cut_) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
        }
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = server;
        std::lock_guard<std::mutex> lock(mutex_);
        pairs_.push_back(pair);
        threads_.emplace_back([this, pair] { relay(pair); });
    }
}

void TcpProxy::relay(std::shared_ptr<Pair> pair) {
    char buf[65536];
    while (!ending_) {
        const int c = pair->client, s = pair->server;
        if (c < 0 || s < 0) break;
        if (silent_) {
            // Nothing read, nothing written: what the program sends stays in the socket, unanswered.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || ::send(i == 0 ? s : c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) ended = true;
        }
        if (ended) break;
    }
    closeFd(pair->client);
    closeFd(pair->server);
}

void TcpProxy::closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& pair : pairs_) {
        closeFd(pair->client);
        closeFd(pair->server);
    }
}

void TcpProxy::silence() { silent_ = true; }

void TcpProxy::cut() {
    cut_ = true;
    {
        // New connections refused: nothing listens on the port any more.
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }
    closeAll();
}

void TcpProxy::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_) {
        cut_ = false;
        listen();   // the same port again
    }
    silent_ = false;
}

}  // namespace qvtest
