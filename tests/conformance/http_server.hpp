// A small HTTP server on 127.0.0.1 for pages of a remote origin: each path
// answers with a fixed response; a held path answers only once released
// (or after a bound), and requests are answered one at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qm::fw::conformance {

class HttpServer {
 public:
  // path -> the whole response after the status line's "HTTP/1.1 ".
  explicit HttpServer(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stop_ = true;
    release();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void hold(std::string path) {
    std::lock_guard lock(mutex_);
    held_.insert(std::move(path));
  }
  // Whether a request for `path` has come (it may be waiting).
  bool requested(const std::string& path) {
    std::lock_guard lock(mutex_);
    return seen_.count(path) > 0;
  }
  // Connections accepted so far, with or without a request on them.
  int connections() const { return connections_; }
  void release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      answer(client);  // one at a time: a held answer holds the rest
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, std::size_t(n));
    }
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::string response = "404 Not Found\r\nContent-Length: 0\r\n\r\n";
    {
      std::unique_lock lock(mutex_);
      seen_.insert(path);
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.count(path) == 0; });
      if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
    }
    response = "HTTP/1.1 " + response;
    (void)!::write(client, response.data(), response.size());
    ::close(client);
  }

  std::map<std::string, std::string> responses_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::set<std::string> seen_;
};

inline std::string html_response(const std::string& body) {
  return "200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

inline std::string redirect_response(const std::string& location) {
  return "302 Found\r\nLocation: " + location + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace qm::fw::conformance
