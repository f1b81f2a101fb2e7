// What a Redis server (or anything listening where one was configured)
// sends back: the input is the server's side of the stream, read as the
// replies to a pipeline of three commands and then to one more.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "redisutil/conn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::redisutil;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  UniqueFd server(fds[1]);
  int client = fds[0];
  // The reply bytes wait in the socket, then the server side hangs up.
  for (size_t off = 0; off < size;) {
    const ssize_t n = ::write(server.get(), data + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
  ::shutdown(server.get(), SHUT_WR);
  ConnOptions opts;
  opts.host = "fuzz";
  opts.io_timeout = std::chrono::milliseconds(200);
  opts.dialer = [&client](const ContextPtr&, const std::string&, int) -> Result<UniqueFd> {
    UniqueFd fd(client);
    client = -1;
    return fd;
  };
  auto ctx = Context::Background();
  auto conn = Conn::Open(ctx, opts);
  if (!conn) {
    if (client >= 0) ::close(client);
    return 0;
  }
  if (auto r = (*conn)->Pipeline(ctx, {{"GET", "a"}, {"HGETALL", "h"}, {"SCAN", "0"}}); r) {
    (void)(*conn)->Do(ctx, {"PING"});
  }
  return 0;
}
