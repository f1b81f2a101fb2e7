#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "redisutil/client.hpp"
#include "redisutil/config.hpp"
#include "redisutil/transport.hpp"

namespace korvane::redisutil {

/// One open SSH connection that opens streams to targets through itself.
class TunnelLink {
 public:
  virtual ~TunnelLink() = default;
  /// A connected stream socket whose other end reaches host:port through SSH.
  [[nodiscard]] virtual Result<UniqueFd> Dial(const ContextPtr& ctx, const std::string& host, int port) = 0;
  /// Closes the SSH connection and every stream opened through it.
  virtual void Close() = 0;
};

/// Opens the SSH connection of a tunnel Config; answers a null link when the
/// settings do not ask for a tunnel (not enabled, or host or user missing).
using TunnelOpener =
    std::function<Result<std::shared_ptr<TunnelLink>>(const ContextPtr& ctx, const tunnel::Config& cfg)>;

/// The opener Open uses unless told otherwise: tunnel::Dial, when
/// EnabledAndValid holds.
[[nodiscard]] Result<std::shared_ptr<TunnelLink>> OpenSshTunnel(const ContextPtr& ctx, const tunnel::Config& cfg);

/// Limits of the client `Open` builds (left to us by the settings record).
struct OpenOptions {
  Clock::duration dial_timeout = 5s;
  Clock::duration io_timeout = 30s;  // standalone and sentinel; cluster uses 10 s
  size_t pool_size = 16;
  TunnelOpener tunnel;  // empty: OpenSshTunnel
};

/// An open client and the one function that closes it and its tunnel.
struct Opened {
  ClientPtr client;
  std::function<void()> close;
};

/// Builds the client for the settings' mode (opening the SSH tunnel when one
/// is configured); sends no command yet. A failure leaves nothing open.
[[nodiscard]] Result<Opened> Open(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts = {});

/// Opens, PINGs and, in sentinel mode, asks the sentinels for the master's
/// address, all within 15 seconds; closes everything before it returns.
[[nodiscard]] Result<TestResult> Test(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts = {});

/// What a connect does before the registry keeps the client: Open, then PING
/// within 10 seconds; a failed PING closes everything Open made.
[[nodiscard]] Result<Opened> OpenAndPing(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts = {});

/// PING within 10 seconds (or the context's deadline when sooner).
[[nodiscard]] Status Ping(const ContextPtr& ctx, Client& client);

/// The redis-cli command line of the settings, password shown as "******".
std::string FormatCLICommand(const Config& cfg);

/// Host and port of an address ("127.0.0.1", "6379" for an empty one; "6379"
/// when the port is missing); IPv6 brackets removed.
std::pair<std::string, std::string> SplitHostPort(std::string_view addr);

/// The standalone server's address: the first of `addrs` when `host` is
/// empty, else host:port (6379 for port 0), an IPv6 host in brackets.
std::string StandaloneAddr(const Config& cfg);

}  // namespace korvane::redisutil
