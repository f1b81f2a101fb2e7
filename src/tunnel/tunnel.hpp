#pragma once

// SSH tunnels: an authenticated SSH connection (libssh) through which TCP
// connections to a database are opened. One thread owns each SSH session and
// pumps all of its channels; callers get plain sockets:
//   - Dial(): one end of a socket pair carrying one forwarded connection;
//   - ServeUnix(): a Unix-domain socket in a private 0700 directory; every
//     connection made to it is forwarded (how MariaDB Connector/C, which has
//     no custom dialer, reaches a server through the tunnel). No TCP port is
//     ever opened locally.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::tunnel {

/// SSH settings of a saved connection.
struct Config {
  bool enabled = false;
  std::string host;
  int port = 0;  ///< 0 means 22
  std::string username;
  std::string password;
  /// Passphrase of the private key; empty when it has none.
  std::string passphrase;
  /// The private key itself (the text of a key file), not a path.
  std::string private_key;
  /// "password" (also when empty) or "private_key".
  std::string auth_method;
  /// known_hosts file; empty means $HOME/.ssh/known_hosts.
  std::string known_hosts_path;

  /// Tunnelling is on and names a host and a user.
  bool EnabledAndValid() const { return enabled && !host.empty() && !username.empty(); }
};

struct DialOptions {
  /// Bound on TCP connect, handshake, host-key check and authentication together.
  std::chrono::milliseconds connect_timeout{15000};
  /// Period of the keep-alive request; the client closes when sending fails.
  std::chrono::milliseconds keepalive_interval{30000};
};

class Client;
using ClientPtr = std::shared_ptr<Client>;

/// Opens an authenticated SSH connection with its keep-alive running.
/// Errors: "SSH password is required", "SSH private key is required",
/// "unsupported SSH auth method: %s", the key parser's error, host-key
/// refusals ("SSH host key mismatch for %s (fingerprint %s): %w" and our own
/// texts for unknown hosts, revoked keys and unreadable known_hosts files),
/// and connection/authentication failures.
[[nodiscard]] Result<ClientPtr> Dial(const Config& cfg, const ContextPtr& ctx = Context::Background(),
                                     const DialOptions& opts = {});

/// An open SSH connection. Thread-safe; closing it (or its keep-alive
/// failing) ends every forwarded connection. Shared: the last owner frees it.
class Client : public std::enable_shared_from_this<Client> {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Opens a TCP connection to host:port through the SSH server (which
  /// resolves the name). Returns a connected stream socket the caller owns
  /// and must close.
  [[nodiscard]] Result<int> Dial(const ContextPtr& ctx, const std::string& host, int port);
  /// Starts forwarding every connection made to a new Unix-domain socket
  /// (in a private 0700 directory, removed on Close) to host:port.
  /// Returns the socket's path.
  [[nodiscard]] Result<std::string> ServeUnix(const std::string& host, int port);

  /// Ends the SSH connection and every forwarded connection. Idempotent.
  void Close();
  bool closed() const;
  /// Why the client closed by itself (keep-alive failure, server gone); empty otherwise.
  std::string close_reason() const;
  /// Why the last connection made to a ServeUnix socket was dropped (the
  /// SSH server refused the channel), or why the tunnel is closed; cleared
  /// by the call. Lets a client that only saw its socket end report the cause.
  std::optional<Error> TakeOpenError();
  /// The dialled address, "host:port".
  const std::string& address() const { return address_; }

  struct Impl;

 private:
  friend Result<ClientPtr> Dial(const Config&, const ContextPtr&, const DialOptions&);
  Client() = default;
  std::string address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::tunnel
