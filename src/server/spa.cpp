// The no-route handler: API paths get the 404 envelope; every other path is
// answered from the built-in web client, its start page standing in for the
// client's own routes.

#include "http/ctx.hpp"
#include "response/response.hpp"
#include "server/server.hpp"
#include "webui/static_server.hpp"

namespace korvane::server {

http::Handler SpaHandler() {
  auto files = std::make_shared<const webui::StaticServer>();
  return [files](http::Ctx& c) {
    webui::StaticRequest req{
        .method = c.Method(),
        .path = c.Path(),
        .accept_encoding = c.Header("Accept-Encoding"),
        .range = c.Header("Range"),
        .if_none_match = c.Header("If-None-Match"),
    };
    webui::StaticReply r = files->Serve(req);
    if (r.outcome == webui::StaticOutcome::kApiNotFound) {
      response::Fail(c, response::codes::kNotFound);
      return;
    }
    // The request log shows the path that was served ("/" for the start page).
    if (!r.served_path.empty()) c.SetPath(r.served_path);

    std::string content_type;
    std::string location;
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Type") {
        content_type = value;
      } else if (name == "Location") {
        location = value;
      } else if (name != "Content-Length") {  // the reply computes its own
        c.SetHeader(name, value);
      }
    }
    switch (r.outcome) {
      case webui::StaticOutcome::kRedirect: c.Redirect(r.status, location); return;
      case webui::StaticOutcome::kNotModified: c.AbortWithStatus(r.status); return;
      default: c.Data(r.status, content_type, std::string(r.body)); return;
    }
  };
}

}  // namespace korvane::server
