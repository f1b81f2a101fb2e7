#include "http/server.hpp"

namespace korvane::http {

struct Server::Impl {
  ServerOptions opts;
  const Router* router;
};
Server::Server(ServerOptions opts, const Router& router) : impl_(std::make_unique<Impl>(Impl{std::move(opts), &router})) {}
Server::~Server() = default;
Status Server::Listen() { return Fail("not implemented"); }
uint16_t Server::Port() const { return 0; }
Status Server::Serve() { return Fail("not implemented"); }
Status Server::Shutdown(std::chrono::steady_clock::time_point) { return {}; }
Server::Stats Server::GetStats() const { return {}; }

}  // namespace korvane::http
