// A TCP relay between the program and a server, for the faults a server cannot show by itself: going
// silent (every connection kept open, nothing forwarded, as a firewall that drops packets looks from the
// program's side) and vanishing (every connection closed and new ones refused, as a server stopped with
// "pg_ctl -m immediate" looks). POSIX only, like the test servers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class TcpProxy {
public:
    TcpProxy(const std::string& host, int port);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    void silence();   // nothing more is forwarded; connections stay open
    void cut();       // every connection closed; new ones refused
    void resume();    // forwards again, and takes new connections
    // Each new connection (a cancel request, say) reaches the server only after this
    // delay; the connections already made are relayed at once.
    void delayNew(int ms) { delayNewMs_ = ms; }

private:
    struct Pair;
    void listen();
    void accept();
    void relay(std::shared_ptr<Pair> pair);
    void closeAll();

    std::string host_;
    int targetPort_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> silent_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> ending_{false};
    std::atomic<int> delayNewMs_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace qvtest
