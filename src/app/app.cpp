#include "app/app.h"

#include "platform/threads.h"

namespace tapmira {

App::App(Log& log, Dialogs& dialogs, MainLoop& loop, DatagramServer& server, std::uint16_t port)
    : log_(log), dialogs_(dialogs), loop_(loop), server_(server), port_(port) {}

App::~App() {
    if (server_thread_.joinable()) server_thread_.join();
}

std::optional<int> App::open_and_bind() {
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
    MutexLock lock(socket_mutex_);
    server_socket_ = std::move(sock);
    return std::nullopt;
}

void App::start_server() {
    std::shared_ptr<UdpSocket> socket;
    {
        MutexLock lock(socket_mutex_);
        socket = server_socket_;
    }
    {
        MutexLock lock(done_mutex_);
        server_running_ = true;
    }
    server_thread_ = start_thread("UDPServer", [this, socket] {
        server_.run(*socket);
        MutexLock lock(done_mutex_);
        server_running_ = false;
        done_cv_.notify_all();
    });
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

bool App::wait_for_server(std::chrono::milliseconds limit) {
    if (!server_thread_.joinable()) return true;
    MutexLock lock(done_mutex_);
    if (!done_cv_.wait_for(lock, limit,
                           [this]() REQUIRES(done_mutex_) { return !server_running_; }))
        return false;
    lock.unlock();
    server_thread_.join();
    return true;
}

}  // namespace tapmira
