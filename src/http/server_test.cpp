/*
 * Drives a real HTTP server over loopback TCP and checks what a client sees on the wire, together
 * with the server's own counters. Most cases use a fixture that registers routes, starts the
 * server on a free port with short time-outs and runs its blocking serve call on a separate
 * thread. The tests write raw request bytes through a small socket client, which splits replies
 * back into head and body. Handlers report to the test thread through promises and an atomic
 * counter, so a test can wait until a request is really inside its handler. Time checks use bounds
 * that tell a server-side close from the client's own receive time-out.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/bind.hpp"
#include "http/multipart.hpp"

namespace korvane::http {
namespace {

using namespace std::chrono_literals;

// A plain blocking client socket with a receive time-out.
class Client {
 public:
  // The receive time-out keeps a silent server from hanging the test run. Milliseconds are split
  // for timeval: 1500 becomes 1 second and 500000 microseconds.
  explicit Client(uint16_t port, int timeout_ms = 5000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The result is kept rather than asserted, because one test expects the connection to be
    // refused.
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Loops because send may take part of the data. MSG_NOSIGNAL turns a write to a closed peer into
  // a false return instead of a SIGPIPE that would end the test process.
  bool Send(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the peer closes (or the time-out).
  std::string ReadAll() {
    // A close, an error and the receive time-out all end the loop alike, so an empty result alone
    // does not prove that the server closed. Tests that care also check the elapsed time.
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // One response: head plus a Content-Length body, or a chunked body to its last chunk.
  struct Response {
    // Stays 0 when the connection ends or times out before a whole head has arrived.
    int status = 0;
    std::string head;
    std::string body;
    // Stays false when a sized or chunked body stops early, which is how a test recognises a cut
    // reply.
    bool complete = false;
  };
  // Takes exactly one framed reply off the front of pending_ and leaves later bytes there, so
  // pipelined replies can be read by calling it again.
  Response ReadResponse() {
    Response r;
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (!Fill()) return r;
    }
    const auto end = pending_.find("\r\n\r\n");
    r.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    // The status code follows the nine characters of "HTTP/1.1 ", and atoi stops at the space
    // after it.
    r.status = std::atoi(r.head.c_str() + 9);
    // Returning here hands a 100 Continue to the caller as a reply of its own; the next call reads
    // the final one.
    if (r.status >= 100 && r.status < 200) {
      r.complete = true;  // an interim reply has no body
      return r;
    }
    if (auto p = r.head.find("Content-Length: "); p != std::string::npos) {
      // 16 is the length of "Content-Length: ", so parsing starts at the first digit.
      const std::size_t len = std::strtoul(r.head.c_str() + p + 16, nullptr, 10);
      while (pending_.size() < len) {
        if (!Fill()) return r;
      }
      r.body = pending_.substr(0, len);
      pending_.erase(0, len);
      r.complete = true;
    } else if (r.head.find("Transfer-Encoding: chunked") != std::string::npos) {
      for (;;) {
        while (pending_.find("\r\n") == std::string::npos) {
          if (!Fill()) return r;
        }
        // Chunk sizes are hexadecimal, and strtoul stops at the CR. For "5\r\nhello\r\n" the size
        // is 5 and the data starts at offset 3, so 3 + 5 + 2 = 10 bytes must be buffered before
        // the chunk is taken.
        const std::size_t size = std::strtoul(pending_.c_str(), nullptr, 16);
        const std::size_t line = pending_.find("\r\n") + 2;
        while (pending_.size() < line + size + 2) {
          if (!Fill()) return r;
        }
        r.body += pending_.substr(line, size);
        pending_.erase(0, line + size + 2);
        // The last chunk, "0\r\n\r\n", goes through the same steps, adds nothing to the body and
        // marks the reply as complete.
        if (size == 0) {
          r.complete = true;
          return r;
        }
      }
    } else {
      // Without either framing header the body runs until the connection closes. Bytes already
      // buffered come first, since ReadAll reads straight from the socket.
      r.body = pending_ + ReadAll();
      pending_.clear();
      r.complete = true;
    }
    return r;
  }

 private:
  // Does a single recv, so callers loop until they have enough. False covers a close, an error and
  // the time-out.
  bool Fill() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  // Bytes received but not yet handed out; they carry over from one ReadResponse to the next.
  std::string pending_;
};

struct Payload {
  std::string sql;
};

// Each test gets a new fixture, and with it a new server, port and set of promises. The handlers
// capture the fixture, so it has to outlive the handler threads.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Use([](Ctx& c) {
      c.SetHeader("X-Content-Type-Options", "nosniff");
      c.Next();
    });
    router_.Use([](Ctx& c) {
      // This allows 1 MiB; the 900 KiB body that a test sends to /upload-read fits under it.
      c.SetBodyLimit(1 << 20);
      c.Next();
    });
    router_.GET("/ping", [](Ctx& c) { c.JSON(200, R"({"pong":true})"); });
    router_.POST("/ping-post", [](Ctx& c) { c.JSON(200, R"({"pong":true})"); });
    // Replies without touching its streamed body, which lets a test check that the client is not
    // asked to send it.
    router_.POST(
        "/upload-unread", [](Ctx& c) { c.JSON(200, R"({"pong":true})"); }, body::kUpload);
    router_.POST(
        "/upload-read",
        [](Ctx& c) {
          // A read error's message becomes the reply body, so the stalled-upload test can match
          // its text.
          auto all = c.ReadAllBody();
          c.Data(all ? 200 : 400, "text/plain", all ? std::to_string(all->size()) : all.error().message());
        },
        body::kUpload);
    router_.POST("/bind", [this](Ctx& c) {
      // Counts entries into this handler, before binding, so a value of zero proves that no
      // request reached it, not even one with a bad body.
      bind_threads_.fetch_add(1);
      // Built once, on the first request. Initialisation of a local static is thread-safe, so
      // concurrent handlers may share it.
      static const auto schema = Schema<Payload>("Payload").Field("sql", &Payload::sql, Required());
      Payload p;
      if (auto st = BindJSON(c, p, schema); !st) {
        c.JSON(400, R"({"code":10400,"message":"invalid request"})");
        return;
      }
      c.JSON(200, std::to_string(p.sql.size()));
    });
    router_.BodyTooLarge({[](Ctx& c) { c.JSON(413, R"({"code":10413,"message":"request body too large"})"); }});
    router_.GET("/stream", [](Ctx& c) {
      auto& s = c.Stream(200);
      for (int i = 0; i < 100; ++i) {
        // 100 writes of 1000 bytes make the 100000 bytes the test expects. A failed write ends the
        // handler early.
        if (!s.Write(std::string(1000, 'a' + i % 26))) return;
      }
      // Leaving before Finish means the final chunk is not sent, so the client sees an incomplete
      // body after a 200 status.
      if (c.Query("fail") == "1") return;  // gives up midway
      (void)s.Finish();
    });
    router_.GET("/slow", [this](Ctx& c) {
      // Tells the test that the handler is running. A promise can be set once, so a test may
      // request this route just once; a second call would throw.
      slow_started_.set_value();
      // Longer than the 400 ms that another test allows for its quick requests, so waiting behind
      // this handler would show up there.
      std::this_thread::sleep_for(600ms);
      c.JSON(200, "{}");
    });
    router_.GET("/wait-cancel", [this](Ctx& c) {
      // The outcome goes through the promise because the client may already be gone and unable to
      // read a reply.
      const bool ended = c.Context()->WaitFor(20s);
      cancelled_.set_value(ended ? c.Context()->Err()->message() : "still running");
      c.JSON(200, "{}");
    });
    router_.GET("/ip", [](Ctx& c) { c.Data(200, "text/plain", std::string(c.ClientIP())); });
    router_.POST(
        "/upload",
        [](Ctx& c) {
          auto form = ParseMultipartForm(c, 1024);  // small threshold: the file spills to disk
          if (!form) {
            c.Data(400, "text/plain", form.error().message());
            return;
          }
          const FormFile* f = form->File("file");
          if (!f) {
            c.Data(400, "text/plain", "no file");
            return;
          }
          auto content = f->ReadAll();
          // The reply joins file name, form value, size, storage place and the first five bytes
          // with bars, so one string comparison checks the whole parse.
          c.Data(200, "text/plain",
                 f->filename + "|" + std::string(form->Value("continueOnError")) + "|" + std::to_string(f->size) + "|" +
                     (f->TempPath().empty() ? "mem" : "disk") + "|" + (content ? content->substr(0, 5) : "?"));
        },
        body::kUpload);
    router_.GET("/panic", [](Ctx&) { throw std::runtime_error("boom"); });

    ServerOptions o;
    o.host = "127.0.0.1";
    // With port 0 each fixture gets a free port, and runs do not collide on a fixed one.
    o.port = 0;
    // Short enough for tests to wait out. Their lower bounds sit a little below these values, such
    // as 400 ms for 500 and 600 ms for 800.
    o.read_header_timeout = 500ms;
    o.idle_timeout = 800ms;
    o.body_idle_timeout = 500ms;
    // Starting with one handler thread means that a request arriving while a handler is busy needs
    // another thread to be started.
    o.min_workers = 1;
    server_ = std::make_unique<Server>(o, router_);
    // Listening before the thread starts makes the port known and lets clients connect even if
    // Serve has not yet begun to accept.
    ASSERT_TRUE(server_->Listen());
    port_ = server_->Port();
    serve_ = std::thread([this] { served_ = server_->Serve().has_value(); });
  }
  void TearDown() override {
    // Tests that stop the server themselves also join this thread, and a failed Listen leaves it
    // unstarted; in both cases there is nothing left to stop.
    if (serve_.joinable()) {
      (void)server_->Shutdown(std::chrono::steady_clock::now() + 2s);
      serve_.join();
    }
    server_.reset();  // joins the handler threads before the fixture's members go
  }

  // Declared before server_ because the server refers to it and must be destroyed first.
  Router router_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread serve_;
  // Written on the serve thread without a lock, so it may be read only after serve_ has been
  // joined.
  bool served_ = false;
  std::promise<void> slow_started_;
  std::promise<std::string> cancelled_;
  std::atomic<int> bind_threads_{0};
};

TEST_F(ServerTest, ClientGoingAwayCancelsTheRequestContext) {
  auto done = cancelled_.get_future();
  {
    Client cl(port_);
    cl.Send("GET /wait-cancel HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the request time to reach its handler before the socket closes.
    std::this_thread::sleep_for(100ms);
  }  // closes the socket
  // Three seconds is far below the handler's own 20-second wait, so a result in time means that
  // the wait was cut short.
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(done.get(), "context canceled");
  // The server goes on serving.
  Client next(port_);
  next.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(next.ReadResponse().status, 200);
}

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  Client cl(port_);
  ASSERT_TRUE(cl.ok());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cl.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = cl.ReadResponse();
    ASSERT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(r.body, R"({"pong":true})");
    EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
  }
  // Two pipelined requests in one write.
  ASSERT_TRUE(cl.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\nGET /ip HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(cl.ReadResponse().status, 200);
  // Replies must come in request order: the JSON one was read first, and this one carries the
  // address.
  EXPECT_EQ(cl.ReadResponse().body, "127.0.0.1");
  // One accept for 22 requests proves that the connection was reused throughout.
  EXPECT_EQ(server_->GetStats().accepted, 1u);
}

TEST_F(ServerTest, HeadersAboveOneMebibyteAnswer431) {
  Client cl(port_);
  std::string req = "GET /ping HTTP/1.1\r\nHost: x\r\n";
  // 40 headers of 32 KiB make 1.25 MiB, above the default limit of 1 MiB plus 4 KiB.
  for (int i = 0; i < 40; ++i) req += "X-Fill-" + std::to_string(i) + ": " + std::string(32 * 1024, 'v') + "\r\n";
  req += "\r\n";
  cl.Send(req);
  auto r = cl.ReadResponse();
  EXPECT_EQ(r.status, 431) << r.head;
  EXPECT_NE(r.body.find("431 Request Header Fields Too Large"), std::string::npos);

  // Just under the limit is served.
  Client ok(port_);
  std::string fine = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1000 * 1000, 'v') + "\r\n\r\n";
  ok.Send(fine);
  EXPECT_EQ(ok.ReadResponse().status, 200);
}

TEST_F(ServerTest, MalformedRequestsAreRefusedBeforeHandlers) {
  // Covers unsupported transfer codings, conflicting or repeated body lengths, a missing Host, a
  // bad percent escape and a line that is no request at all.
  const std::pair<const char*, const char*> cases[] = {
      {"POST /bind HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"POST /bind HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"POST /bind HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /bind HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400 Bad Request"},
      {"GET /ping HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /p%zzing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [req, want] : cases) {
    SCOPED_TRACE(req);
    Client cl(port_);
    cl.Send(req);
    // Returns promptly because the server closes after a refusal, which is also why each case
    // opens a new connection.
    const std::string got = cl.ReadAll();
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
  }
  Client http10(port_);
  http10.Send("GET /ping HTTP/1.0\r\n\r\n");  // no Host needed
  EXPECT_EQ(http10.ReadAll().rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST_F(ServerTest, BodyOverTheRouteLimitIsRefusedUnread) {
  // Declared over the limit (64 KiB by default): 413 at once, nothing read,
  // no "100 Continue" asked for, and the route never runs.
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    Client cl(port_);
    cl.Send(std::string("POST /bind HTTP/1.1\r\nHost: x\r\n") + expect + "Content-Length: 100000000\r\n\r\n");
    auto r = cl.ReadResponse();
    EXPECT_EQ(r.status, 413) << r.head;
    EXPECT_EQ(r.body, R"({"code":10413,"message":"request body too large"})");
    EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
    EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff"), std::string::npos);  // global middleware ran
  }
  // Chunked, so only known once read past the limit.
  Client chunked(port_);
  chunked.Send("POST /bind HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // 0x8000 is 32 KiB. Two pieces reach the 64 KiB limit exactly and the third goes over it.
  const std::string piece = std::string("8000\r\n") + std::string(0x8000, 'x') + "\r\n";
  for (int i = 0; i < 3; ++i) chunked.Send(piece);
  EXPECT_EQ(chunked.ReadResponse().status, 413);
  // Has to come before the accepted requests below, which do enter the handler and raise the
  // count.
  EXPECT_EQ(bind_threads_.load(), 0);

  // Under the limit, chunked, with Expect: 100-continue: asked for, read, bound.
  Client c2(port_);
  c2.Send("POST /bind HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
  auto cont = c2.ReadResponse();
  EXPECT_EQ(cont.status, 100);
  // The chunks of 5, 6 and 1 bytes join to {"sql":"ab"}, so the bound string has length 2.
  c2.Send("5\r\n{\"sql\r\n6\r\n\":\"ab\"\r\n1\r\n}\r\n0\r\n\r\n");
  auto r2 = c2.ReadResponse();
  EXPECT_EQ(r2.status, 200) << r2.head;
  EXPECT_EQ(r2.body, "2");
  // Exactly at the limit is read.
  const std::string at = R"({"sql":")" + std::string((64 << 10) - 10, 'y') + R"("})";
  // The JSON around the string takes 10 bytes, 8 before it and 2 after, which brings the whole
  // body to exactly 65536.
  ASSERT_EQ(at.size(), 64u << 10);
  c2.Send("POST /bind HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(at.size()) + "\r\n\r\n" + at);
  auto r3 = c2.ReadResponse();
  EXPECT_EQ(r3.status, 200);
  EXPECT_EQ(r3.body, std::to_string((64 << 10) - 10));
}

TEST_F(ServerTest, StreamedBodyIsReadByItsHandlerAndNeverAskedForUnread) {
  Client cl(port_);
  cl.Send("POST /upload-unread HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
  // An interim 100 would be returned here as the first reply, so a status of 200 shows that none
  // was sent.
  auto r = cl.ReadResponse();
  EXPECT_EQ(r.status, 200) << r.head;  // no interim 100 first
  EXPECT_NE(r.head.find("Connection: close"), std::string::npos);

  // Read as it comes, past the buffered routes' limits.
  Client up(port_);
  const std::string body(900 << 10, 'z');
  up.Send("POST /upload-read HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Sending from a second thread lets this one read the reply while the body is still going out.
  std::thread sender([&] { up.Send(body); });
  auto r2 = up.ReadResponse();
  sender.join();
  EXPECT_EQ(r2.body, std::to_string(body.size()));

  // A stalled upload ends at the body's idle time-out instead of holding its thread.
  Client stalled(port_);
  const auto t0 = std::chrono::steady_clock::now();
  // Only 10 of the 100 declared bytes are sent, so the handler's read has to wait for the rest.
  stalled.Send("POST /upload-read HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  auto r3 = stalled.ReadResponse();
  EXPECT_EQ(r3.status, 400);
  EXPECT_EQ(r3.body, "i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
}

TEST_F(ServerTest, SlowBodiesHoldNoHandlerThread) {
  // Bodies that trickle in are read on the io threads: however many there
  // are, the other requests are served and no handler thread waits.
  std::vector<std::unique_ptr<Client>> slow;
  // 300 stays under the default bound of 512 connections per client address, so none of these is
  // evicted.
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<Client>(port_));
    slow.back()->Send("POST /bind HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"sql\":\"ab");
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->GetStats().busy_workers, 0);
  EXPECT_EQ(bind_threads_.load(), 0);
  // One finishing its body late is served.
  slow[0]->Send("c\"}" + std::string(100 - 13, ' '));
  EXPECT_EQ(slow[0]->ReadResponse().body, "3");
  for (int i = 0; i < 5; ++i) {
    Client c(port_);
    c.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().status, 200);
    Client b(port_);
    b.Send("POST /bind HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n{\"sql\":\"ab\"}");
    EXPECT_EQ(b.ReadResponse().body, "2");
  }
  // The others close at the idle time-out.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(slow[1]->ReadAll(), "");
  // Well under the client's 5-second receive time-out, so the empty read comes from the server
  // closing.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// Uses its own server with a bound of 4 and the default time-outs, which are long enough that
// closes seen within 2 seconds come from the bound.
TEST(ServerBound, OneClientAddressCannotHoldEveryConnection) {
  Router router;
  router.GET("/ping", [](Ctx& c) { c.JSON(200, "{}"); });
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  router.GET("/hold", [&](Ctx& c) {
    entered.set_value();
    released.wait();
    c.JSON(200, "{}");
  });
  ServerOptions o;
  o.port = 0;
  o.max_conns_per_client = 4;
  Server srv(o, router);
  ASSERT_TRUE(srv.Listen());
  std::thread t([&] { (void)srv.Serve(); });

  Client held(srv.Port());
  held.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  // The request must be with its handler before the others arrive, since until then its connection
  // could be chosen for closing.
  entered.get_future().wait();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Client>(srv.Port()));
    stalled.back()->Send("GET /ping HTTP/1.1\r\nHo");
    // Spacing the connections gives them distinct stall times, so they should go in the order 0,
    // 1, 2.
    std::this_thread::sleep_for(20ms);
  }
  // At the bound: each newcomer is served, the longest-stalled goes first,
  // and the request with a handler is never touched.
  std::vector<std::unique_ptr<Client>> served;
  // The held connection and three stalled ones fill the bound of 4, so newcomer i takes the place
  // of stalled[i].
  for (std::size_t i = 0; i < 3; ++i) {
    served.push_back(std::make_unique<Client>(srv.Port()));
    served.back()->Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(served.back()->ReadResponse().status, 200);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled[i]->ReadAll(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  EXPECT_EQ(srv.GetStats().evicted, 3u);
  // Then the idle kept-alive ones (once their handler thread has let them go).
  std::this_thread::sleep_for(100ms);
  Client next(srv.Port());
  next.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(next.ReadResponse().status, 200);
  // The four places now belong to the held request and three idle connections, of which served[0]
  // has waited longest.
  EXPECT_EQ(served[0]->ReadAll(), "");
  // The handler must be let go before Shutdown, or it would still be blocked when the deadline
  // passes.
  release.set_value();
  EXPECT_EQ(held.ReadResponse().status, 200);
  (void)srv.Shutdown(std::chrono::steady_clock::now() + 2s);
  t.join();
}

TEST_F(ServerTest, ChunkedStreamCompleteOrVisiblyCut) {
  Client cl(port_);
  cl.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = cl.ReadResponse();
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.body.size(), 100000u);
  // The connection stays usable after a finished stream.
  cl.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(cl.ReadResponse().status, 200);

  Client cut(port_);
  cut.Send("GET /stream?fail=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r2 = cut.ReadResponse();
  EXPECT_EQ(r2.status, 200);
  EXPECT_FALSE(r2.complete);  // closed without the final chunk
}

TEST_F(ServerTest, SlowAndIdleClientsDoNotBlockOthers) {
  // Clients that never finish their headers, and idle kept-alive ones.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    // Odd clients stop in the middle of a header line; even ones connect and send nothing.
    idle.back()->Send(i % 2 ? "GET /ping HTTP/1.1\r\nHo" : "");
  }
  // A handler that takes its time.
  Client slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  slow_started_.get_future().wait();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    Client c(port_);
    c.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().status, 200);
  }
  // The bound is below the slow handler's 600 ms sleep, so requests queued behind it would fail
  // this check.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_EQ(slow.ReadResponse().status, 200);
  // One is allowed because the slow handler's thread may still be finishing just after its reply
  // is read.
  EXPECT_LE(server_->GetStats().busy_workers, 1);
}

TEST_F(ServerTest, HeaderAndIdleDeadlinesCloseConnections) {
  Client partial(port_);
  partial.Send("GET /ping HTTP/1.1\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(partial.ReadAll(), "");  // closed at the header deadline, no reply
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The clock starts after connecting, while the server counts from accept, so slightly less than
  // the full 500 ms may be measured.
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 3s);

  Client kept(port_);
  kept.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.ReadResponse().status, 200);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(kept.ReadAll(), "");  // closed at the idle deadline
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 600ms);
}

TEST_F(ServerTest, MultipartSpillsToATemporaryFile) {
  const std::string file(5000, 'q');
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"continueOnError\"\r\n\r\ntrue\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../etc/dump.sql\"\r\n"
      "Content-Type: application/sql\r\n\r\n" +
      file + "\r\n--XyZ--\r\n";
  Client cl(port_);
  cl.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  auto r = cl.ReadResponse();
  EXPECT_EQ(r.status, 200) << r.body;
  // The directory part of the submitted file name is dropped, and 5000 bytes exceed the 1024-byte
  // threshold, so the file is on disk.
  EXPECT_EQ(r.body, "dump.sql|true|5000|disk|qqqqq");
}

TEST_F(ServerTest, EscapedExceptionIsA500) {
  Client cl(port_);
  cl.Send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = cl.ReadResponse();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  // The header set by the middleware before the handler threw is still on the reply.
  EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
}

TEST_F(ServerTest, ShutdownWaitsForRequestsInFlightThenForces) {
  Client slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  slow_started_.get_future().wait();
  Client idle(port_);
  idle.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.ReadResponse().status, 200);
  // The 5-second deadline leaves ample room for the 600 ms handler, so success means that it was
  // waited for.
  EXPECT_TRUE(server_->Shutdown(std::chrono::steady_clock::now() + 5s));
  auto r = slow.ReadResponse();
  EXPECT_EQ(r.status, 200);  // finished before the stop
  EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
  // Joining first makes served_ readable here and tells TearDown that the server has already been
  // stopped.
  serve_.join();
  EXPECT_TRUE(served_);
  Client after(port_);
  EXPECT_FALSE(after.ok());
}

TEST_F(ServerTest, ShutdownPastDeadlineCancelsHandlers) {
  Client waiting(port_);
  waiting.Send("GET /wait-cancel HTTP/1.1\r\nHost: x\r\n\r\n");
  // Lets the request reach its handler, so that Shutdown finds it in flight.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto st = server_->Shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  // The handler would wait up to 20 seconds, so returning this soon shows that Shutdown did not
  // wait for it to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  serve_.join();
}

TEST(ServerListen, BusyPortFails) {
  Router r;
  ServerOptions o;
  o.port = 0;
  Server a(o, r);
  ASSERT_TRUE(a.Listen());
  // Reuses the port that the first server was given, while that server still holds it.
  o.port = a.Port();
  Server b(o, r);
  auto st = b.Listen();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "listen tcp 127.0.0.1:" + std::to_string(o.port) + ": bind: address already in use");
}

}  // namespace
}  // namespace korvane::http

namespace korvane::http {
namespace {

TEST(ServerListen, DualStackShowsV4ClientsAsV4) {
  Router r;
  r.GET("/ip",
        [](Ctx& c) { c.Data(200, "text/plain", std::string(c.ClientIP()) + " " + std::string(c.RemoteAddr())); });
  ServerOptions o;
  o.host = "";  // every interface, both families
  o.port = 0;
  Server s(o, r);
  ASSERT_TRUE(s.Listen());
  std::thread t([&] { (void)s.Serve(); });
  {
    Client cl(s.Port());
    ASSERT_TRUE(cl.ok());
    cl.Send("GET /ip HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = cl.ReadResponse();
    EXPECT_EQ(reply.body.rfind("127.0.0.1 127.0.0.1:", 0), 0u) << reply.body;
  }
  (void)s.Shutdown(std::chrono::steady_clock::now() + 1s);
  t.join();
}

}  // namespace
}  // namespace korvane::http
