/*
 * Passes the session, its user and the refresh reply through the shared JSON reader and writer.
 */
#include "gridlune/core/records/session.hpp"

namespace gridlune::records {

std::expected<UserModel, std::string> UserModel::from_value(const Value& v) {
  return records::from_value<UserModel>(v);
}

std::string SessionModel::serialize() const {
  Writer w;
  write(w, *this);
  return w.take();
}

std::string SessionModel::serialize_pretty() const {
  // The same members as in serialize(); only the layout differs.
  Writer w(Layout::Indented);
  write(w, *this);
  return w.take();
}

std::expected<std::string, std::string> SessionModel::to_json() const {
  // The prefix picks the free function; a plain to_json would name this method.
  return records::to_json(*this);
}

std::expected<SessionModel, std::string> SessionModel::from_json(std::string_view text) {
  return records::from_json<SessionModel>(text);
}

std::expected<RefreshResponse, std::string> RefreshResponse::from_json(std::string_view text) {
  return records::from_json<RefreshResponse>(text);
}

} // namespace gridlune::records
