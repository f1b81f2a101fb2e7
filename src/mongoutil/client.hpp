#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "mongoutil/config.hpp"

struct _mongoc_client_pool_t;
struct _mongoc_client_t;
struct _mongoc_uri_t;

namespace korvane::mongoutil {

class PoolHolder;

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
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    _mongoc_client_t* get() const { return client_; }

   private:
    std::shared_ptr<PoolHolder> holder_;
    _mongoc_client_t* client_ = nullptr;
  };

  explicit Client(std::shared_ptr<PoolHolder> holder) : holder_(std::move(holder)) {}
  ~Client();

  /// A driver client; fails once the client is closed.
  [[nodiscard]] Result<Lease> Acquire();
  /// Stops handing out clients; the pool goes when its last lease is back.
  void Close();
  bool closed() const;
  /// A copy of the connection URI with its options (caller destroys it);
  /// null once closed.
  _mongoc_uri_t* CopyURI() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<PoolHolder> holder_;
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
