#include "app/app.h"

#include <chrono>

#include "platform/system.h"
#include "platform/threads.h"
#include "shell/tray_menu.h"

namespace tapmira {

App::App(Log& log, Dialogs& dialogs, MainLoop& loop, DatagramServer& server, LayoutStore& store,
         AppHooks hooks, std::uint16_t port)
    : log_(log),
      dialogs_(dialogs),
      loop_(loop),
      server_(server),
      store_(store),
      hooks_(std::move(hooks)),
      port_(port) {}

void App::end(int status) {
    if (hooks_.end_process) {
        hooks_.end_process(status);
    } else {
        exit_process(status);
    }
}

int App::run_tray_and_server() {
    auto sock = std::make_shared<UdpSocket>();
    Status made = sock->open();
    // Exclusive, not shared: a second receiver must fail to bind, and no other program may
    // take over the port and read PINs.
    if (made.ok()) made = sock->set_exclusive_address();
    if (!made.ok()) {
        // Nothing can be served, and unlike a taken port this is no orderly stop.
        log_.critical("소켓 생성 실패: %s", made.text());
        dialogs_.error("소켓 생성 실패:\n" + made.text(), "Tapmira 오류");
        return 1;
    }
    sock->disable_connection_reset_reports();
    if (sock->set_receive_buffer(RECEIVE_BUFFER_BYTES) < RECEIVE_BUFFER_BYTES) {
        log_.debug("UDP 수신 버퍼를 %d바이트로 늘리지 못함", RECEIVE_BUFFER_BYTES);
    }
    if (Status bound = sock->bind(HOST, port_); !bound.ok()) {
        log_.critical("포트 바인딩 실패: %s", bound.text());
        dialogs_.error("포트 " + std::to_string(port_) + " 바인딩 실패:\n" + bound.text() +
                           "\n\n이미 실행 중이거나 방화벽을 확인하세요.",
                       "Tapmira 오류");
        return 0;
    }
    {
        MutexLock lock(socket_mutex_);
        server_socket_ = sock;
    }
    {
        MutexLock lock(done_mutex_);
        server_running_ = true;
    }
    server_thread_ = start_thread("UDPServer", [this, socket = std::move(sock)] {
        server_.run(*socket);
        MutexLock lock(done_mutex_);
        server_running_ = false;
        done_cv_.notify_all();
    });
    if (hooks_.start_mdns_advertise) hooks_.start_mdns_advertise();
    if (hooks_.create_tray_icon) tray_icon_ = hooks_.create_tray_icon([this] { on_exit(); });
    if (hooks_.start_update_checker) hooks_.start_update_checker();
    log_.info("트레이 아이콘 시작 (v%s)", APP_VERSION);
    loop_.run([this] { on_exit(); },
              [this] {
                  // The session ends: Windows ends the process once this returns.
                  on_exit();
                  stop_sequence();
              });
    stop_sequence();
    return 0;
}

void App::on_exit() {
    log_.info("서버 종료 요청");
    std::shared_ptr<UdpSocket> sock;
    {
        MutexLock lock(socket_mutex_);
        sock = std::move(server_socket_);
    }
    if (sock) sock->close();
    loop_.stop();
}

void App::stop_sequence() {
    std::call_once(stop_once_, [this] {
        // First, so that no dead icon stays in the tray while the rest of the stop runs.
        if (tray_icon_) tray_icon_->remove();
        if (hooks_.cancel_pending_shutdown) hooks_.cancel_pending_shutdown();
        if (hooks_.stop_mdns_advertise) hooks_.stop_mdns_advertise();
        if (server_thread_.joinable()) {
            MutexLock lock(done_mutex_);
            bool ended =
                done_cv_.wait_for(lock, std::chrono::seconds(2),
                                  [this]() REQUIRES(done_mutex_) { return !server_running_; });
            lock.unlock();
            if (!ended) {
                server_thread_.detach();
            } else {
                server_thread_.join();
            }
        }
        if (hooks_.stop_input_worker) hooks_.stop_input_worker();
        store_.write_back();
        log_.flush_filter();
        log_.info("서버 정상 종료");
        end(0);
    });
}

}  // namespace tapmira
