#pragma once
// The datagram socket and its receive loop: made and bound at start, closed by Exit, waited
// for at stop.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "base/constants.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "channel/datagram_server.h"
#include "platform/desktop.h"
#include "platform/udp_socket.h"

namespace tapmira {

class App {
  public:
    App(Log& log, Dialogs& dialogs, MainLoop& loop, DatagramServer& server,
        std::uint16_t port = PORT);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Waits for a receive loop still running.
    ~App();

    // The socket, exclusive, bound to the port. On failure the box has been shown and closed,
    // and the status the process ends with is returned: 0 after a bind failure (an orderly
    // end), 1 when no socket could be made.
    std::optional<int> open_and_bind();
    // "UDPServer", running the receive loop on the bound socket.
    void start_server();
    // The Exit operation: log, close the socket (ends the receive loop), stop the loop.
    void on_exit();
    // Waits at most `limit` for the receive loop to end; true when it has ended (or never
    // ran), and its thread is joined.
    bool wait_for_server(std::chrono::milliseconds limit);

  private:
    Log& log_;
    Dialogs& dialogs_;
    MainLoop& loop_;
    DatagramServer& server_;
    std::uint16_t port_;

    Mutex socket_mutex_;
    std::shared_ptr<UdpSocket> server_socket_ GUARDED_BY(socket_mutex_);
    std::thread server_thread_;
    Mutex done_mutex_;
    CondVar done_cv_;
    bool server_running_ GUARDED_BY(done_mutex_) = false;
};

}  // namespace tapmira
