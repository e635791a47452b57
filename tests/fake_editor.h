// A small stand-in for the Rocket sync editor, for the link's tests: a TCP server on
// 127.0.0.1 that greets (or keeps silent), records what the demo sends and sends
// commands on demand, among them what the editor sends after its greeting.
// Everything is non-blocking; Pump() gives the demo's side steps until a condition
// holds (a bounded number of steps, each waiting a little for loopback traffic).
#ifndef NIMBORA_FAKE_EDITOR_H
#define NIMBORA_FAKE_EDITOR_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class FakeEditor {
 public:
  ~FakeEditor() { Hangup(); StopListening(); }

  // Listens on the given port (0: any free one); returns the port, 0 on failure.
  int Listen(int want = 0)
  {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)want);
    if (bind(listener_, (sockaddr*)&a, sizeof a) != 0 || listen(listener_, 4) != 0)
      return 0;
    socklen_t len = sizeof a;
    getsockname(listener_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    return port_;
  }
  void StopListening()
  {
    if (listener_ >= 0)
      close(listener_);
    listener_ = -1;
  }
  int Port() const { return port_; }

  // Takes a waiting connection, if any; true when one is open.
  bool Accept()
  {
    if (conn_ < 0 && listener_ >= 0) {
      conn_ = accept4(listener_, NULL, NULL, SOCK_NONBLOCK);
      if (conn_ >= 0) {
        // Each command goes out at once, not held back until the last is acknowledged.
        int on = 1;
        setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        received_.clear();
        accepted_++;
      }
    }
    return conn_ >= 0;
  }
  bool Connected() const { return conn_ >= 0; }
  int  Accepted() const { return accepted_; }   // connections taken so far
  void Hangup()
  {
    if (conn_ >= 0)
      close(conn_);
    conn_ = -1;
  }

  // Reads what has arrived into Received(); notes when the demo closed.
  void Read()
  {
    char chunk[4096];
    while (conn_ >= 0) {
      ssize_t n = recv(conn_, chunk, sizeof chunk, 0);
      if (n > 0) {
        received_.append(chunk, (size_t)n);
        continue;
      }
      if (n == 0) {
        peer_closed_ = true;
        Hangup();
      }
      return;
    }
  }
  const std::string& Received() const { return received_; }
  void Consume(size_t n) { received_.erase(0, n); }
  bool PeerClosed() const { return peer_closed_; }
  void ForgetPeerClosed() { peer_closed_ = false; }

  void Send(const std::string& bytes)
  {
    size_t done = 0;
    while (conn_ >= 0 && done < bytes.size()) {
      ssize_t n = send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0)
        done += (size_t)n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return;
    }
  }
  void Greet() { Send(kGreeting); }
  static constexpr const char* kGreeting = "hello, demo!";

  // ---- commands, as the editor sends them
  static std::string U32(uint32_t v)
  {
    std::string s(4, '\0');
    s[0] = (char)(v >> 24); s[1] = (char)(v >> 16); s[2] = (char)(v >> 8); s[3] = (char)v;
    return s;
  }
  static std::string SetKey(uint32_t track, uint32_t row, float value, int type)
  {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return std::string(1, '\0') + U32(track) + U32(row) + U32(bits) + std::string(1, (char)type);
  }
  static std::string DeleteKey(uint32_t track, uint32_t row)
  {
    return std::string(1, '\1') + U32(track) + U32(row);
  }
  static std::string SetRow(uint32_t row) { return std::string(1, '\3') + U32(row); }
  static std::string Pause(int paused) { return std::string(1, '\4') + std::string(1, (char)paused); }
  static std::string SaveTracks() { return std::string(1, '\5'); }
  // What the editor sends right after its greeting: it pauses the demo and places it at
  // its cursor's row.
  static std::string PauseAtCursor(uint32_t row) { return Pause(1) + SetRow(row); }
  // What the demo sends to ask for a track.
  static std::string GetTrack(const std::string& name)
  {
    return std::string(1, '\2') + U32((uint32_t)name.size()) + name;
  }

  // Runs step() (one demo logic step) and reads, until done() or max_steps steps.
  bool Pump(const std::function<void()>& step, const std::function<bool()>& done,
            int max_steps = 200)
  {
    for (int i = 0; i < max_steps; i++) {
      step();
      Accept();
      pollfd p = {conn_ >= 0 ? conn_ : listener_, POLLIN, 0};
      poll(&p, 1, 5);
      Read();
      if (done())
        return true;
    }
    return false;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  bool peer_closed_ = false;
  std::string received_;
};

#endif
