/*
 * Accepts TCP connections on one listening socket that several event-loop threads share, each
 * running epoll over its own connections, reading HTTP/1.x heads and writing plain-text replies.
 * GET and HEAD go to a per-loop handler, which either returns a response at once or defers it. A
 * deferred answer comes back later from the handler's thread through the loop's CompletionQueue,
 * or becomes a 503 when its deadline passes; until then the connection reads nothing more.
 * Admission is shared across loops through the server's ClientTable and atomic counters, and a
 * full table sheds the connection that has waited longest for its head. Start builds the loops and
 * their threads; Stop wakes, joins and tears them down.
 */
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/base/server_log.h"

namespace sigspam::server {
namespace {

// Monotonic milliseconds, so deadlines are unaffected by wall-clock changes; only differences
// between values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Splits "host:port" or "[v6]:port".
bool SplitListenAddress(const std::string& listen, std::string* host, std::string* port) {
  // Bracketed form: "[::1]:8080" gives host "::1" and port "8080"; the character right after "]"
  // must be a colon.
  if (!listen.empty() && listen.front() == '[') {
    const size_t close = listen.find(']');
    if (close == std::string::npos || close + 1 >= listen.size() || listen[close + 1] != ':')
      return false;
    *host = listen.substr(1, close - 1);
    *port = listen.substr(close + 2);
  } else {
    // Splits at the last colon, so an unbracketed "::1:80" becomes host "::1" and port "80".
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return false;
    *host = listen.substr(0, colon);
    *port = listen.substr(colon + 1);
  }
  // The port must be nonempty decimal digits, which matches the AI_NUMERICSERV flag Start passes
  // to getaddrinfo.
  return !host->empty() && !port->empty() &&
         port->find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string PeerAddressText(const sockaddr_storage& peer) {
  // Stays "?" for a family that is neither IPv4 nor IPv6; INET6_ADDRSTRLEN is large enough for the
  // text of either family.
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

// Any status not listed gets "Error"; StartReply also uses the phrase as the body of error replies
// that have none.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// Deferred answers on their way back to the loop that read the request:
// handlers' threads append, the loop takes them when the eventfd fires.
// Shared with the DeferredReply objects, so a late answer after the loop
// stopped has somewhere to go.
class CompletionQueue final : public ReplySink {
 public:
  // On failure fd_ is negative, which Loop::ready reports and Start turns into an error.
  CompletionQueue() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~CompletionQueue() override {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  // Appends under the lock, then bumps the eventfd outside it, so the loop finds the item at the
  // latest on the wakeup this write causes.
  void Deliver(uint64_t ticket, HttpResponse response) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.emplace_back(ticket, std::move(response));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
  }

  // The read resets the eventfd counter before the swap, so an item delivered after the swap has
  // its own later write and wakes the loop again instead of being stranded.
  std::vector<std::pair<uint64_t, HttpResponse>> Take() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
    std::vector<std::pair<uint64_t, HttpResponse>> items;
    std::lock_guard<std::mutex> lock(mutex_);
    items.swap(items_);
    return items;
  }

 private:
  const int fd_;
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, HttpResponse>> items_;
};

// One event loop. Apart from Wake and its CompletionQueue, its epoll set, connections and handler
// are touched only by the thread running Run.
class HttpServer::Loop {
 public:
  Loop(HttpServer* server, const HttpServerOptions& options, HandlerFactory factory)
      : server_(server),
        options_(options),
        factory_(std::move(factory)),
        completions_(std::make_shared<CompletionQueue>()) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Loop() {
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
  }

  // False when any of its three descriptors could not be created; Start then stops and reports
  // errno.
  bool ready() const { return epoll_ >= 0 && wake_ >= 0 && completions_->fd() >= 0; }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

  void Run(int listenFd);

 private:
  enum class WriteResult { kDone, kPending, kClosed };

  // State of one accepted socket. writing and a nonzero ticket never hold together: while writing,
  // output drains before reading resumes; while a ticket is set, nothing is read until the
  // deferred answer arrives.
  struct Connection {
    int fd = -1;
    sockaddr_storage peer{};
    std::string in;
    std::string outHead;
    std::shared_ptr<const std::string> outBody;
    // outSent counts bytes of outHead followed by *outBody already sent; the shared pointer keeps
    // the body string alive until the last byte is out.
    size_t outSent = 0;
    bool writing = false;
    bool closeAfterWrite = false;
    bool peerClosed = false;  // the client shut down its sending side
    bool registered = false;  // known to epoll
    uint32_t interest = 0;    // the events asked for
    // Idle deadline, pushed forward by each reply and each successful send; SweepTimeouts closes
    // the connection once it passes.
    int64_t deadline = 0;
    // A request whose answer is deferred (ticket 0: none), and how to
    // answer it.
    uint64_t ticket = 0;
    int64_t deferredDeadline = 0;
    int deferredMinorVersion = 0;
    int deferredRoute = -1;
    bool deferredWithBody = true;
    bool deferredKeepAlive = false;
    // Place in the list of connections waiting for a request head.
    bool readingHead = false;
    // Valid only while readingHead is true; lets MarkBusy unlink the connection in constant time.
    std::list<Connection*>::iterator readingAt;
  };

  void AcceptAll(int listenFd);
  void OnReadable(Connection* c);
  // Answers every complete request in c->in, as long as replies go out at
  // once. Returns false when the connection was closed.
  bool ProcessRequests(Connection* c);
  void StartReply(Connection* c, int minorVersion, int status,
                  std::shared_ptr<const std::string> body, bool withBody, bool keepAlive);
  // Sends the answer of c's deferred request and goes on with the next.
  void AnswerDeferred(Connection* c, HttpResponse response);
  void TakeCompletions();
  void ExpireDeferred();
  WriteResult TryWrite(Connection* c);
  void SetInterest(Connection* c, uint32_t events);
  void Close(Connection* c);
  void SweepTimeouts();
  // Keeps the list of connections waiting for a request head, oldest
  // first: those are the ones shed when the table is full.
  void MarkReadingHead(Connection* c);
  void MarkBusy(Connection* c);
  // Closes the connection of this loop that has waited longest for its
  // request head; false when none is waiting.
  bool ShedOne();

  HttpServer* server_;
  const HttpServerOptions options_;
  HandlerFactory factory_;
  std::unique_ptr<RequestHandler> handler_;
  std::shared_ptr<CompletionQueue> completions_;
  int epoll_ = -1;
  int wake_ = -1;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<uint64_t, Connection*> deferred_;  // by ticket
  std::list<Connection*> readingHead_;                  // oldest first
  // Incremented before use, so the first ticket is 1 and 0 can mean none.
  uint64_t nextTicket_ = 0;
  int64_t lastSweep_ = 0;
};

// The handler is built here, in this loop's own thread, and reset at the end of Run in the same
// thread.
void HttpServer::Loop::Run(int listenFd) {
  handler_ = factory_();
  epoll_event event{};
  // All loops watch the same listening socket; EPOLLEXCLUSIVE makes the kernel wake one or some of
  // them per incoming connection instead of all.
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.fd = listenFd;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, listenFd, &event);
  event.events = EPOLLIN;
  event.data.fd = wake_;
  // Any event on wake_ ends the loop after the current batch; Stop writes to it.
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  event.events = EPOLLIN;
  event.data.fd = completions_->fd();
  epoll_ctl(epoll_, EPOLL_CTL_ADD, completions_->fd(), &event);

  epoll_event events[128];
  bool running = true;
  while (running) {
    // While answers are outstanding, wake often enough to keep their
    // deadline to a few tens of milliseconds.
    const int n = epoll_wait(epoll_, events, 128, deferred_.empty() ? 1000 : 20);
    // EINTR just retries; any other error ends this loop's thread, and the code below closes its
    // connections.
    if (n < 0 && errno != EINTR) {
      LogLine(std::string("epoll_wait: ") + std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        running = false;
      } else if (fd == listenFd) {
        AcceptAll(listenFd);
      } else if (fd == completions_->fd()) {
        TakeCompletions();
      } else {
        auto it = connections_.find(fd);
        // An earlier event in the same batch may already have closed this connection.
        if (it == connections_.end()) continue;
        Connection* c = it->second.get();
        const uint32_t what = events[i].events;
        if (c->ticket != 0) {
          // Not reading while the answer is outstanding; a connection
          // that broke meanwhile is done.
          if (what & (EPOLLERR | EPOLLHUP)) Close(c);
        } else if (c->writing && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
          // The pending reply finished, so the socket listens for input again and requests already
          // buffered behind it are answered.
          if (TryWrite(c) == WriteResult::kDone) {
            SetInterest(c, EPOLLIN);
            ProcessRequests(c);
          }
        } else if (!c->writing && (what & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
          OnReadable(c);
        }
      }
    }
    // Runs after every wakeup, not only on timeouts, because busy sockets can keep epoll_wait from
    // ever timing out.
    if (!deferred_.empty()) ExpireDeferred();
    // Idle deadlines are checked about once a second, so a connection can outlive its timeout by
    // roughly that much.
    if (NowMs() - lastSweep_ >= 1000) SweepTimeouts();
  }
  // Other loops still use the listening socket, so only this loop's watch on it is dropped;
  // closing every connection then hands back the shared counters and client-table entries.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, listenFd, nullptr);
  while (!connections_.empty()) Close(connections_.begin()->second.get());
  handler_.reset();
}

// Accepts until accept4 reports nothing more, so one wakeup handles a whole burst of connections.
void HttpServer::Loop::AcceptAll(int listenFd) {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED only means a client left before it was accepted; like EAGAIN, it ends this
      // round.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        return;
      // A function-local static, so one limiter serves every loop.
      static LogLimiter limiter(5, std::chrono::seconds(60));
      limiter.Log(std::string("accept: ") + std::strerror(errno));
      // Out of descriptors: give open connections time to finish instead
      // of spinning on the ready listening socket.
      usleep(10000);
      return;
    }
    // One client may not take the table: an idle flood from one address
    // stops at its share.
    if (!server_->clients_->TryAdd(peer)) {
      ++server_->refusedPerClient_;
      close(fd);
      continue;
    }
    // A full table makes room by shedding a connection that has not even
    // sent its request yet: idle floods go first, and a client that asks
    // at once is served.
    if (server_->connections_.fetch_add(1) >= options_.maxConnections && !ShedOne()) {
      server_->connections_.fetch_sub(1);
      server_->clients_->Remove(peer);
      ++server_->refusedFull_;
      close(fd);
      continue;
    }
    const int one = 1;
    // Disables Nagle's algorithm so each reply leaves without waiting for earlier segments to be
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    c->fd = fd;
    c->peer = peer;
    c->deadline = NowMs() + options_.timeoutMs;
    connections_.emplace(fd, std::move(owned));
    // A new connection counts as waiting for its head from the start, so a silent one is the first
    // candidate for shedding.
    MarkReadingHead(c);
    // The request is often there already: read before asking epoll.
    OnReadable(c);
  }
}

// Reads until the socket would block, the client closes or the buffer passes four times the head
// limit, then answers whatever is complete. It may close and destroy c.
void HttpServer::Loop::OnReadable(Connection* c) {
  char buffer[4096];
  while (true) {
    const ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c->in.append(buffer, static_cast<size_t>(n));
      // With the 8192-byte head limit, reading stops once more than 32768 bytes are buffered.
      if (c->in.size() > 4 * kMaxRequestHeadBytes) break;  // ProcessRequests refuses it
      continue;
    }
    if (n == 0) {
      // The client is done sending. Complete requests still get their
      // replies, pipelined ones included (half-closed clients); the
      // connection ends once they are answered.
      c->peerClosed = true;
      // No complete head is buffered, so nothing is left to answer and the connection closes now.
      if (FindHeadEnd(c->in) == 0) {
        Close(c);
        return;
      }
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // Any other receive error, such as a reset, ends the connection.
    Close(c);
    return;
  }
  ProcessRequests(c);
}

bool HttpServer::Loop::ProcessRequests(Connection* c) {
  while (!c->writing && c->ticket == 0) {
    // Only the first kMaxRequestHeadBytes + 4 bytes are searched. A head ending at byte 8194 is
    // found and refused as too large, and a head that has not ended once 8192 bytes are buffered
    // is refused as well.
    const size_t headEnd = FindHeadEnd(std::string_view(c->in).substr(0, kMaxRequestHeadBytes + 4));
    bool keepAlive = false;
    if (headEnd == 0 || headEnd > kMaxRequestHeadBytes) {
      if (c->in.size() < kMaxRequestHeadBytes && headEnd == 0) {
        // A half-closed client that has sent only part of a head can never finish it.
        if (c->peerClosed) {
          Close(c);
          return false;
        }
        // After a keep-alive reply the connection waits for a head again; one still on the list
        // keeps its older place.
        MarkReadingHead(c);
        SetInterest(c, EPOLLIN);
        return true;
      }
      // Too-large heads are answered in HTTP/1.1 without keep-alive, and the buffered input is
      // dropped.
      server_->CountResponse(-1, 431);
      StartReply(c, 1, 431, nullptr, true, false);
      c->in.clear();
    } else {
      RequestHead head;
      const std::string_view data(c->in.data(), headEnd);
      const int error = ParseRequestHead(data, &head);
      if (error != 0) {
        server_->CountResponse(-1, error);
        // Parse errors also close the connection after the reply; head.minorVersion holds whatever
        // the request line gave before parsing failed.
        StartReply(c, head.minorVersion, error, nullptr, true, false);
      } else {
        const bool isHead = head.method == "HEAD";
        // After a half-close the last complete request's reply says the
        // connection ends; the ones before it are answered as usual.
        keepAlive = head.keepAlive &&
                    !(c->peerClosed && FindHeadEnd(std::string_view(c->in).substr(headEnd)) == 0);
        HttpResponse response;
        // Methods other than GET and HEAD get 405 without reaching the handler.
        if (head.method != "GET" && !isHead) {
          response.status = 405;
        } else {
          const uint64_t ticket = ++nextTicket_;
          // DeferredReply carries the completion queue and this ticket, so a later Deliver finds
          // this connection through deferred_.
          response = handler_->Handle(head, c->peer, DeferredReply(completions_, ticket));
          if (response.deferred) {
            // The answer comes later; further requests wait behind it (in
            // order), and reading stops until then.
            c->ticket = ticket;
            c->deferredDeadline = NowMs() + options_.deferredTimeoutMs;
            c->deferredMinorVersion = head.minorVersion;
            c->deferredWithBody = !isHead;
            c->deferredKeepAlive = keepAlive;
            c->deferredRoute = response.route;
            c->deadline = NowMs() + options_.timeoutMs;
            deferred_.emplace(ticket, c);
            ++server_->awaitingAnswer_;
            MarkBusy(c);
            c->in.erase(0, headEnd);
            // Without keep-alive, any requests pipelined after this one are discarded.
            if (!keepAlive) c->in.clear();
            // Interest 0 stops reading; epoll still reports errors and hangups, which Run uses to
            // close the connection.
            SetInterest(c, 0);
            return true;
          }
        }
        server_->CountResponse(response.route, response.status);
        StartReply(c, head.minorVersion, response.status, std::move(response.body), !isHead,
                   keepAlive);
      }
      // Consumes this request's bytes; pipelined requests behind it wait for the next pass of the
      // loop.
      c->in.erase(0, headEnd);
      if (!keepAlive) c->in.clear();
    }
    // The loop goes on only while each reply leaves at once; a pending write resumes in Run on
    // EPOLLOUT, which calls back here.
    const WriteResult result = TryWrite(c);
    if (result == WriteResult::kClosed) return false;
    if (result == WriteResult::kPending) return true;
  }
  return true;
}

// Builds the head into outHead and arms the connection for TryWrite without sending anything. A
// HEAD request (withBody false) still gets the Content-Length of the body it would have had.
void HttpServer::Loop::StartReply(Connection* c, int minorVersion, int status,
                                  std::shared_ptr<const std::string> body, bool withBody,
                                  bool keepAlive) {
  if (status != 200 && !body) {
    // For example, a 404 without a body gets "Not Found\n", 10 bytes, as its body.
    body = std::make_shared<const std::string>(std::string(ReasonPhrase(status)) + "\n");
  }
  const size_t length = body ? body->size() : 0;
  // The fixed text plus a three-digit status, the longest phrase and a 20-digit length come to
  // well under 256 bytes.
  char head[256];
  const int n =
      std::snprintf(head, sizeof head,
                    "HTTP/1.%d %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n%s\r\n",
                    minorVersion == 1 ? 1 : 0, status, ReasonPhrase(status), length,
                    keepAlive ? "" : "Connection: close\r\n");
  c->outHead.assign(head, static_cast<size_t>(n));
  c->outBody = withBody ? std::move(body) : nullptr;
  c->outSent = 0;
  c->writing = true;
  MarkBusy(c);
  // Sticky: once any reply on this connection says close, the connection closes after that write.
  c->closeAfterWrite = c->closeAfterWrite || !keepAlive;
  c->deadline = NowMs() + options_.timeoutMs;
}

// Clears the ticket before StartReply, so Close and Run no longer treat the connection as waiting.
// The reply uses the version, method and keep-alive saved when the request was deferred. It may
// close c.
void HttpServer::Loop::AnswerDeferred(Connection* c, HttpResponse response) {
  deferred_.erase(c->ticket);
  --server_->awaitingAnswer_;
  c->ticket = 0;
  server_->CountResponse(c->deferredRoute, response.status);
  StartReply(c, c->deferredMinorVersion, response.status, std::move(response.body),
             c->deferredWithBody, c->deferredKeepAlive);
  // If the reply went out whole, requests pipelined behind the deferred one are answered now.
  if (TryWrite(c) == WriteResult::kDone) {
    SetInterest(c, EPOLLIN);
    ProcessRequests(c);
  }
}

void HttpServer::Loop::TakeCompletions() {
  for (auto& [ticket, response] : completions_->Take()) {
    // Connections that closed or timed out meanwhile are gone.
    auto it = deferred_.find(ticket);
    if (it != deferred_.end()) AnswerDeferred(it->second, std::move(response));
  }
}

// Collects first because AnswerDeferred erases from deferred_, which would break the iteration.
void HttpServer::Loop::ExpireDeferred() {
  const int64_t now = NowMs();
  std::vector<Connection*> expired;
  for (auto& [ticket, c] : deferred_) {
    if (c->deferredDeadline <= now) expired.push_back(c);
  }
  // A missed deadline turns into 503 Service Unavailable; a late Deliver with that ticket is then
  // dropped by TakeCompletions.
  for (Connection* c : expired) AnswerDeferred(c, {503, nullptr});
}

// Sends head and body with one gathered sendmsg per round. With a 100-byte head, a 1000-byte body
// and 40 bytes sent, the two parts are 60 and 1000 bytes. With 400 sent, one part of 700 bytes
// starts at body offset 300. After kClosed, c is destroyed.
HttpServer::Loop::WriteResult HttpServer::Loop::TryWrite(Connection* c) {
  const size_t headSize = c->outHead.size();
  const size_t bodySize = c->outBody ? c->outBody->size() : 0;
  while (c->outSent < headSize + bodySize) {
    iovec parts[2];
    int count = 0;
    if (c->outSent < headSize) {
      parts[count++] = {c->outHead.data() + c->outSent, headSize - c->outSent};
      if (bodySize > 0) parts[count++] = {const_cast<char*>(c->outBody->data()), bodySize};
    } else {
      const size_t offset = c->outSent - headSize;
      parts[count++] = {const_cast<char*>(c->outBody->data()) + offset, bodySize - offset};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = sendmsg(c->fd, &message, MSG_NOSIGNAL);
    if (n >= 0) {
      c->outSent += static_cast<size_t>(n);
      c->deadline = NowMs() + options_.timeoutMs;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Waits for writability; Run resumes the write through its writing branch.
      SetInterest(c, EPOLLOUT);
      return WriteResult::kPending;
    }
    Close(c);
    return WriteResult::kClosed;
  }
  c->writing = false;
  c->outBody.reset();
  // Replies that carry Connection: close end the connection here.
  if (c->closeAfterWrite) {
    Close(c);
    return WriteResult::kClosed;
  }
  c->deadline = NowMs() + options_.timeoutMs;
  return WriteResult::kDone;
}

// Skips epoll_ctl when nothing changes. The first call registers the socket and later calls modify
// it. Level-triggered, so unread data keeps being reported.
void HttpServer::Loop::SetInterest(Connection* c, uint32_t events) {
  if (c->registered && c->interest == events) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = c->fd;
  epoll_ctl(epoll_, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &event);
  c->registered = true;
  c->interest = events;
}

// Gives back what the connection holds in this loop and in the shared counters, then destroys it,
// so callers must not use c afterwards. A deferred answer that arrives for it later is dropped.
void HttpServer::Loop::Close(Connection* c) {
  if (c->ticket != 0) {
    deferred_.erase(c->ticket);
    --server_->awaitingAnswer_;
  }
  // Leaves the shedding list first, so the list never points at a destroyed connection.
  MarkBusy(c);
  server_->clients_->Remove(c->peer);
  const int fd = c->fd;
  close(fd);  // also leaves the epoll set
  connections_.erase(fd);
  server_->connections_.fetch_sub(1);
}

void HttpServer::Loop::MarkReadingHead(Connection* c) {
  if (c->readingHead) return;  // keeps its place: slow heads grow old
  c->readingAt = readingHead_.insert(readingHead_.end(), c);
  c->readingHead = true;
  ++server_->readingHead_;
}

void HttpServer::Loop::MarkBusy(Connection* c) {
  if (!c->readingHead) return;
  readingHead_.erase(c->readingAt);
  c->readingHead = false;
  --server_->readingHead_;
}

// Only this loop's own waiters are candidates; closing the oldest gives back its share of the
// server-wide count.
bool HttpServer::Loop::ShedOne() {
  if (readingHead_.empty()) return false;
  ++server_->shed_;
  Close(readingHead_.front());
  return true;
}

void HttpServer::Loop::SweepTimeouts() {
  const int64_t now = NowMs();
  lastSweep_ = now;
  std::vector<Connection*> expired;
  for (auto& [fd, c] : connections_) {
    if (c->deadline <= now) expired.push_back(c.get());
  }
  // Collected first because Close erases from connections_ while the loop above walks it.
  for (Connection* c : expired) Close(c);
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Stop(); }

namespace {

// The statuses counted one by one; others count as 0.
constexpr int kCountedStatuses[] = {200, 400, 404, 405, 431, 500, 501, 503, 505, 0};
// Ten slots: nine counted statuses plus a catch-all reported as 0.
constexpr int kStatusSlots = sizeof kCountedStatuses / sizeof kCountedStatuses[0];

// For example, 503 gives slot 7 and 302 gives the last slot, 9.
int StatusSlot(int status) {
  for (int i = 0; i < kStatusSlots - 1; ++i) {
    if (kCountedStatuses[i] == status) return i;
  }
  return kStatusSlots - 1;
}

}  // namespace

// Flat table with one row per route plus a final row for unknown routes. With routes {"a","b"},
// CountResponse(1, 404) adds to index 1*10+2 = 12 and CountResponse(-1, 431) to 2*10+4 = 24, of 30
// counters. Relaxed order is enough for independent tallies.
void HttpServer::CountResponse(int route, int status) {
  const size_t row = route >= 0 && static_cast<size_t>(route) < routes_.size()
                         ? static_cast<size_t>(route)
                         : routes_.size();
  responses_[row * kStatusSlots + StatusSlot(status)].fetch_add(1, std::memory_order_relaxed);
}

std::vector<ResponseCount> HttpServer::responseCounts() const {
  std::vector<ResponseCount> counts;
  // Empty before Start has allocated the table.
  if (!responses_) return counts;
  for (size_t row = 0; row <= routes_.size(); ++row) {
    for (int slot = 0; slot < kStatusSlots; ++slot) {
      const uint64_t n = responses_[row * kStatusSlots + slot].load(std::memory_order_relaxed);
      if (n == 0) continue;
      // The last row is labelled "other", and the catch-all slot reports status 0.
      counts.push_back({row < routes_.size() ? routes_[row] : "other", kCountedStatuses[slot], n});
    }
  }
  return counts;
}

HttpServerStats HttpServer::stats() const {
  HttpServerStats stats;
  // Each counter is loaded separately, so the result is not one consistent snapshot.
  stats.open = connections_.load();
  stats.readingHead = readingHead_.load();
  stats.awaitingAnswer = awaitingAnswer_.load();
  stats.refusedPerClient = refusedPerClient_.load();
  stats.refusedFull = refusedFull_.load();
  stats.shed = shed_.load();
  return stats;
}

Status HttpServer::Start(const HttpServerOptions& options, HandlerFactory factory) {
  std::string host, port;
  if (!SplitListenAddress(options.listen, &host, &port)) {
    return Status::Error("listen address \"" + options.listen + "\" is not of the form host:port");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // A host is always passed, so AI_PASSIVE has no effect; AI_NUMERICSERV matches the digits-only
  // port.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Status::Error("cannot listen on " + options.listen + ": " + gai_strerror(rc));
  }
  std::string error = "no address";
  // Tries each resolved address until one binds and listens; error keeps the last failure for the
  // message.
  for (addrinfo* a = found; a != nullptr && listenFd_ < 0; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int one = 1;
    // Lets a restarted server bind the port while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 4096) != 0) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    listenFd_ = fd;
  }
  freeaddrinfo(found);
  if (listenFd_ < 0) return Status::Error("cannot listen on " + options.listen + ": " + error);

  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // With port 0 the system picks the port; reading it back makes port_ and boundAddress_ show the
  // real one.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  const std::string shownHost =
      bound.ss_family == AF_INET6 ? "[" + PeerAddressText(bound) + "]" : PeerAddressText(bound);
  boundAddress_ = shownHost + ":" + std::to_string(port_);

  // One client table for all loops, allowing at least one connection per client.
  clients_ = std::make_unique<ClientTable>(std::max(1, options.maxConnectionsPerClient));
  routes_ = options.routes;
  // Zeroed counters: one row of kStatusSlots per route plus the "other" row.
  responses_ = std::make_unique<std::atomic<uint64_t>[]>((routes_.size() + 1) * kStatusSlots);
  const int threads = options.threads < 1 ? 1 : options.threads;
  for (int i = 0; i < threads; ++i) {
    // Each loop gets its own copy of the factory and builds its handler in its own thread.
    loops_.push_back(std::make_unique<Loop>(this, options, factory));
    if (!loops_.back()->ready()) {
      // Tears down the loops built so far; no thread is running yet, since threads start only
      // after every loop is ready.
      Stop();
      return Status::Error(std::string("cannot create an event loop: ") + std::strerror(errno));
    }
  }
  // Each thread reads listenFd_; Stop closes it only after joining them.
  for (auto& loop : loops_) threads_.emplace_back([this, l = loop.get()] { l->Run(listenFd_); });
  return Status::Ok();
}

// Wakes each loop, waits for it to close its connections, then closes the listening socket. A
// second call finds nothing left and does nothing.
void HttpServer::Stop() {
  for (auto& loop : loops_) loop->Wake();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  loops_.clear();
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
}

}  // namespace sigspam::server
