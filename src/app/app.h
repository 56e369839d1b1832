#pragma once
// Start order from the socket on, the Exit operation and the stop order.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/constants.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "platform/desktop.h"
#include "platform/udp_socket.h"

namespace tapmira {

class TrayIcon;

// Steps owned by other units; each may be left empty.
struct AppHooks {
    std::function<void()> start_mdns_advertise;
    std::function<void()> stop_mdns_advertise;
    std::function<void()> cancel_pending_shutdown;
    // After the receive loop, so that nothing puts input any more.
    std::function<void()> stop_input_worker;
    std::function<void()> start_update_checker;
    // Builds and shows the tray icon, whose Exit item runs the given operation.
    std::function<TrayIcon*(std::function<void()> on_exit)> create_tray_icon;
    std::function<void(int)> end_process;  // defaults to exit_process
};

class App {
  public:
    App(Log& log, Dialogs& dialogs, MainLoop& loop, DatagramServer& server, LayoutStore& store,
        AppHooks hooks, std::uint16_t port = PORT);

    // Socket, bind, "UDPServer", advertisement, the loop, then the stop sequence.
    // Returns only when the start failed, once the user has closed the box, with the status
    // the process ends with: 0 after a bind failure, 1 when no socket could be made.
    int run_tray_and_server();
    // The Exit operation: log, close the socket (ends the receive loop), stop the loop.
    void on_exit();
    // Runs after the loop has returned; ends the process with status 0.
    void stop_sequence();

  private:
    void end(int status);

    Log& log_;
    Dialogs& dialogs_;
    MainLoop& loop_;
    DatagramServer& server_;
    LayoutStore& store_;
    AppHooks hooks_;
    std::uint16_t port_;

    Mutex socket_mutex_;
    std::shared_ptr<UdpSocket> server_socket_ GUARDED_BY(socket_mutex_);
    std::thread server_thread_;
    Mutex done_mutex_;
    CondVar done_cv_;
    bool server_running_ GUARDED_BY(done_mutex_) = false;
    std::once_flag stop_once_;
    // Set by the main thread before the update checker starts; only read afterwards.
    TrayIcon* tray_icon_ = nullptr;
};

}  // namespace tapmira
