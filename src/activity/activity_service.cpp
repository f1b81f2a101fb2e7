/*
 * Connects HTTP requests and other callers to the activity table. Request handlers take the mode
 * from the request, call the log and turn its result into a reply, with store errors answered by
 * their catalogue key. Both logging functions end in the same write, which returns nothing to the
 * caller.
 */
#include "activity/activity_service.hpp"

#include "base/strings.hpp"
#include "cursorpage/cursorpage.hpp"
#include "panelmode/panelmode.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::activity {

void Service::LogFrom(const http::Ctx& c, std::string_view category, std::string_view action, int64_t connection_id,
                      std::string_view scope, std::string_view target, std::string_view detail, bool success,
                      std::string_view error) {
  Log(panelmode::FromRequest(c), category, action, connection_id, scope, target, detail, success, error);
}

void Service::Log(std::string_view mode, std::string_view category, std::string_view action, int64_t connection_id,
                  std::string_view scope, std::string_view target, std::string_view detail, bool success,
                  std::string_view error) {
  // Record only holds views, which is enough because Write copies them into strings before it
  // returns.
  log_.Write(mode, Record{category, action, connection_id, scope, target, detail, success, error});
}

// The handlers capture this, so the service must outlive the router that holds them.
void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/activity", {guard});
  g.GET("", [this](http::Ctx& c) { List(c); });
  g.DELETE("/:id", [this](http::Ctx& c) { DeleteItem(c); });
  g.DELETE("", [this](http::Ctx& c) { Clear(c); });
}

void Service::List(http::Ctx& c) {
  // A search made only of spaces becomes empty and so does not filter.
  const std::string search(TrimAsciiSpace(c.Query("search")));
  auto page = log_.List(panelmode::FromRequest(c), search, cursorpage::Parse(c));
  if (!page) return response::InternalKey(c, page.error());
  response::OK(c, *page);
}

void Service::DeleteItem(http::Ctx& c) {
  auto id = route::PathID(c, "id", response::codes::kActivityInvalidID);
  // PathID has already answered the bad id at this point, so a second reply must not be sent.
  if (!id) return;
  auto deleted = log_.Delete(panelmode::FromRequest(c), *id);
  if (!deleted) return response::InternalKey(c, deleted.error());
  if (!*deleted) return response::Fail(c, response::codes::kActivityNotFound);
  response::OK(c);
}

void Service::Clear(http::Ctx& c) {
  auto st = log_.Clear(panelmode::FromRequest(c));
  if (!st) return response::InternalKey(c, st.error());
  response::OK(c);
}

}  // namespace korvane::activity
