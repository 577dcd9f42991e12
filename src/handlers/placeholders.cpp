// PLACEHOLDER: endpoints whose modules (store, cookie sessions, relying party) have not
// landed yet. Each answers 501 so a client can tell "not built" from a real refusal.
#include "handlers/handlers.h"
#include "handlers/respond.h"

namespace corvane::handlers {
namespace {

http::Response NotImplemented() {
  http::Response response;
  writeError(response, "Not implemented", 501);
  return response;
}

}  // namespace

http::Response Handlers::BeginRegistration(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::FinishRegistration(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::BeginLogin(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::FinishLogin(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::Logout(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::GetAuthStatus(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::ListUsers(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::CreateUser(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::UpdateUser(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::DeleteUser(const http::Request&) const { return NotImplemented(); }
http::Response Handlers::AuthCheck(const http::Request&) const { return NotImplemented(); }

}  // namespace corvane::handlers
