#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "mongoutil/config.hpp"

struct _mongoc_client_pool_t;
struct _mongoc_client_t;
struct _mongoc_uri_t;

namespace korvane::mongoutil {

class PoolHolder;
struct BoundState;

/// A connected MongoDB deployment shared by many requests. Each request
/// borrows a driver client with Acquire(); Close() may run while leases are
/// out: the driver pool is freed when the last lease comes back.
class Client {
 public:
  /// A borrowed driver client, returned to the pool on destruction.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<PoolHolder> holder, _mongoc_client_t* client);
    // Hand-written: the defaults would copy the raw client (a moved-from
    // lease looking live) and drop the client an assigned-over lease held.
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    _mongoc_client_t* get() const { return client_; }

   private:
    std::shared_ptr<PoolHolder> holder_;
    _mongoc_client_t* client_ = nullptr;
  };

  /// A driver client of its own for one request, whose every socket read
  /// and write ends when the request's context ends (the pooled clients
  /// keep the driver's long socket time-out). Not shared while held; given
  /// back to the client's idle list on destruction, or discarded when the
  /// context ended during its use.
  class Bound {
   public:
    Bound(Client* owner, std::unique_ptr<BoundState> state);
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    _mongoc_client_t* get() const;
    /// The context's error once it has ended, for a failed driver call.
    std::optional<Error> ContextErr() const;

   private:
    Client* owner_;
    std::unique_ptr<BoundState> state_;
  };

  explicit Client(std::shared_ptr<PoolHolder> holder);
  ~Client();

  /// A driver client; fails once the client is closed.
  [[nodiscard]] Result<Lease> Acquire();
  /// A driver client bound to `ctx` (see Bound); the Client must outlive it.
  [[nodiscard]] Result<std::unique_ptr<Bound>> AcquireBound(const ContextPtr& ctx);
  /// Connects one deadline-bound client in the background (handshake and
  /// authentication included) and leaves it idle, so the first request does
  /// not pay for it. Once per client; Close() stops and waits for it.
  void Warm();
  /// Waits until a Warm() in progress is done (tests).
  void WaitWarm();
  /// `text` with the connection's password and URI user information masked.
  std::string Scrub(std::string_view text) const;
  /// Stops handing out clients; the pool goes when its last lease is back.
  void Close();
  bool closed() const;
  /// A copy of the connection URI with its options (caller destroys it);
  /// null once closed.
  _mongoc_uri_t* CopyURI() const;

 private:
  void Release(std::unique_ptr<BoundState> state, bool reusable);

  mutable std::mutex mu_;
  std::shared_ptr<PoolHolder> holder_;
  std::vector<std::unique_ptr<BoundState>> idle_;
  std::mutex warm_mu_;  // guards the warm-up (held while joining it)
  std::thread warm_;
  ContextPtr warm_ctx_;  // bounds the warm-up; Close() ends it
};
using ClientPtr = std::shared_ptr<Client>;

/// What Open returns: the client and the function that disconnects it (and
/// closes its tunnel). Callers run `close` once when they drop the client.
struct Opened {
  ClientPtr client;
  std::function<void()> close;
};

/// Opens a client for the settings: service-account token first when the
/// record needs one, then the driver options the URI cannot carry.
[[nodiscard]] Result<Opened> Open(const Config& cfg);
/// Opens, pings and closes.
[[nodiscard]] Status Test(const Config& cfg);
/// Pings the deployment within 10 seconds.
[[nodiscard]] Status Ping(Client& client);

/// Replaces the password and URI user information in a driver message, so no
/// secret reaches a reply or a log.
std::string ScrubSecrets(std::string_view text, const Config& cfg);

}  // namespace korvane::mongoutil
