// Test DNS servers on 127.0.0.1: a dnsmasq process serving a reverse zone made
// for the test, and a scripted responder thread whose answers the test writes
// byte by byte (spoofed ids, CNAMEs, long answers, split TCP answers). Both
// pick a free high port and stop when destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_context.h"

namespace dns_test {

inline std::string dotted(uint32_t ip) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return text;
}

inline std::string reverse_zone_name(uint32_t ip) {
  char text[40];
  snprintf(text, sizeof text, "%u.%u.%u.%u.in-addr.arpa", ip & 255, (ip >> 8) & 255,
           (ip >> 16) & 255, ip >> 24);
  return text;
}

// A name in wire form: length-prefixed labels and the zero byte.
inline std::string wire_name(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out += char(dot - start);
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

inline std::string be16(unsigned value) { return {char(value >> 8), char(value & 255)}; }

struct Record {
  int type;           // 1 A, 5 CNAME, 12 PTR ...
  std::string rdata;  // wire form
  std::string owner;  // wire form; empty: a pointer to the question name
};

inline Record ptr(const std::string& name) { return {12, wire_name(name), ""}; }
inline Record cname(const std::string& name) { return {5, wire_name(name), ""}; }
inline Record a_record() { return {1, std::string("\x0a\x00\x00\x01", 4), ""}; }

// An answer to query (as received): the given id, flags and question, then
// the records. answer_count overrides the count written in the header.
inline std::string make_answer(const std::string& query, uint16_t id,
                               const std::vector<Record>& records, unsigned flags = 0x8180,
                               int answer_count = -1) {
  std::string out = be16(id) + be16(flags) + be16(1) +
                    be16(answer_count < 0 ? unsigned(records.size()) : unsigned(answer_count)) +
                    be16(0) + be16(0);
  out += query.substr(12);  // the question as asked
  for (const Record& record : records) {
    out += record.owner.empty() ? std::string("\xc0\x0c", 2) : record.owner;
    out += be16(unsigned(record.type)) + be16(1) + std::string("\0\0\0\x3c", 4) +
           be16(unsigned(record.rdata.size())) + record.rdata;
  }
  return out;
}

inline uint16_t query_id(const std::string& query) {
  return uint16_t((unsigned char)query[0] << 8 | (unsigned char)query[1]);
}

// A port that nothing listens on right now, for UDP and TCP alike.
inline int free_port() {
  for (int attempt = 0; attempt < 50; attempt++) {
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(udp, reinterpret_cast<sockaddr*>(&address), &size);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    bool free = bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(tcp);
    close(udp);
    if (free) return ntohs(address.sin_port);
  }
  return 0;
}

inline std::string find_dnsmasq() {
  for (const char* path : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// dnsmasq on 127.0.0.1:port with the given configuration lines (ptr-record=,
// host-record=, cname= ...), no upstream servers and no hosts file.
class Dnsmasq {
 public:
  explicit Dnsmasq(const std::string& config_lines) {
    binary = find_dnsmasq();
    if (binary.empty()) return;
    std::string config = dir.file("dnsmasq.conf");
    write_whole_file(config, config_lines);
    port = free_port();
    std::string port_option = "--port=" + std::to_string(port);
    std::string config_option = "--conf-file=" + config;
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl(binary.c_str(), "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
            "--listen-address=127.0.0.1", "--bind-interfaces", "--pid-file=", "--log-facility=-",
            config_option.c_str(), port_option.c_str(), (char*)nullptr);
      _exit(127);
    }
    ready = wait_until_answering();
  }
  ~Dnsmasq() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool available() const { return !binary.empty(); }
  int port = 0;
  bool ready = false;

 private:
  // Sends a query until an answer comes (dnsmasq reads a big configuration first).
  bool wait_until_answering() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string query = be16(7) + be16(0x100) + be16(1) + be16(0) + be16(0) + be16(0) +
                        wire_name("1.0.0.127.in-addr.arpa") + be16(12) + be16(1);
    bool answered = false;
    for (int attempt = 0; attempt < 1200 && !answered; attempt++) {  // up to two minutes
      send(fd, query.data(), query.size(), 0);
      pollfd wait = {fd, POLLIN, 0};
      char buffer[512];
      if (poll(&wait, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) > 0)
        answered = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // refused: not up yet
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;  // dnsmasq gave up (bad configuration, port taken)
        break;
      }
    }
    close(fd);
    return answered;
  }
  ScratchDir dir;
  std::string binary;
  pid_t pid = -1;
};

// A UDP (or TCP) responder on 127.0.0.1: for every query it receives, script
// returns the datagrams (or TCP messages) to send back, in order.
class ScriptedResponder {
 public:
  using Script = std::function<std::vector<std::string>(const std::string& query)>;
  ScriptedResponder(bool tcp_flag, Script answer_script)
      : tcp(tcp_flag), script(std::move(answer_script)) {
    fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (tcp) listen(fd, 4);
    worker = std::thread([this] { tcp ? serve_tcp() : serve_udp(); });
  }
  ~ScriptedResponder() {
    stop = true;
    worker.join();
    close(fd);
  }
  int port = 0;
  std::atomic<int> queries{0};
  // TCP: each message is sent in pieces this far apart.
  int piece_delay_milliseconds = 0;

 private:
  void serve_udp() {
    while (!stop) {
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      char buffer[1500];
      sockaddr_in from = {};
      socklen_t size = sizeof from;
      ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) continue;
      queries++;
      for (const std::string& reply : script(std::string(buffer, size_t(n))))
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
  void serve_tcp() {
    while (!stop) {
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      int connection = accept(fd, nullptr, nullptr);
      if (connection < 0) continue;
      int one = 1;
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string in;
      while (!stop) {
        pollfd readable = {connection, POLLIN, 0};
        if (poll(&readable, 1, 20) <= 0) continue;
        char buffer[1500];
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
        while (in.size() >= 2) {
          size_t length = size_t((unsigned char)in[0] << 8 | (unsigned char)in[1]);
          if (in.size() < 2 + length) break;
          std::string query = in.substr(2, length);
          in.erase(0, 2 + length);
          queries++;
          for (const std::string& reply : script(query))
            send_in_pieces(connection, be16(unsigned(reply.size())) + reply);
        }
      }
      close(connection);
    }
  }
  void send_in_pieces(int connection, const std::string& message) {
    if (piece_delay_milliseconds == 0) {
      send(connection, message.data(), message.size(), MSG_NOSIGNAL);
      return;
    }
    // The length prefix split across pieces too: 1 byte, then thirds.
    size_t cuts[] = {0, 1, message.size() / 3, 2 * message.size() / 3, message.size()};
    for (int i = 0; i < 4; i++) {
      send(connection, message.data() + cuts[i], cuts[i + 1] - cuts[i], MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(piece_delay_milliseconds));
    }
  }
  bool tcp;
  Script script;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
};

}  // namespace dns_test
