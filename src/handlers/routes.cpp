// Read top to bottom: a request goes to the first row whose pattern and method it matches.
#include "handlers/routes.h"

#include "metrics/registry.h"

namespace corvane::handlers {

std::vector<http::Route> Routes(const Handlers& h, const http::FileServer& files,
                                metrics::Registry* metrics) {
  using http::Execution;
  using http::Request;
  using http::Response;
  using Endpoint = Response (Handlers::*)(const Request&) const;
  auto bind = [&h](Endpoint endpoint) {
    return [&h, endpoint](const Request& request) { return (h.*endpoint)(request); };
  };
  // A ceremony's finish succeeds exactly when it answers 2xx; every refusal is a failure.
  auto ceremony = [&h, metrics](metrics::CeremonyKind kind, Endpoint endpoint) {
    return [&h, metrics, kind, endpoint](const Request& request) {
      Response response = (h.*endpoint)(request);
      metrics::CountCeremony(metrics, kind, response.status >= 200 && response.status < 300);
      return response;
    };
  };
  using metrics::CeremonyKind;

  return {
      {{"GET"}, "/api/config", Execution::kInline, bind(&Handlers::GetConfig)},
      {{"POST"}, "/api/register/begin", Execution::kBlocking, bind(&Handlers::BeginRegistration)},
      {{"POST"},
       "/api/register/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kRegistration, &Handlers::FinishRegistration)},
      {{"POST"}, "/api/login/begin", Execution::kBlocking, bind(&Handlers::BeginLogin)},
      {{"POST"},
       "/api/login/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kLogin, &Handlers::FinishLogin)},
      {{"POST"}, "/api/logout", Execution::kInline, bind(&Handlers::Logout)},
      {{"POST"}, "/api/logout/all", Execution::kBlocking, bind(&Handlers::LogoutAll)},
      {{"GET"}, "/api/auth/status", Execution::kBlocking, bind(&Handlers::GetAuthStatus)},
      {{"GET"}, "/api/users", Execution::kBlocking, bind(&Handlers::ListUsers)},
      {{"POST"}, "/api/users", Execution::kBlocking, bind(&Handlers::CreateUser)},
      {{"PUT"}, "/api/users/{id}", Execution::kBlocking, bind(&Handlers::UpdateUser)},
      {{"DELETE"}, "/api/users/{id}", Execution::kBlocking, bind(&Handlers::DeleteUser)},
      {{"POST"},
       "/api/users/{id}/sessions/revoke",
       Execution::kBlocking,
       bind(&Handlers::RevokeUserSessions)},
      {{"GET"}, "/api/site", Execution::kInline, bind(&Handlers::GetSite)},
      {{"POST"},
       "/api/login/discoverable/begin",
       Execution::kBlocking,
       bind(&Handlers::BeginDiscoverableLogin)},
      {{"POST"},
       "/api/login/discoverable/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kDiscoverableLogin, &Handlers::FinishDiscoverableLogin)},
      {{"GET"}, "/api/passkeys", Execution::kBlocking, bind(&Handlers::ListPasskeys)},
      {{"POST"}, "/api/passkeys/begin", Execution::kBlocking, bind(&Handlers::BeginAddPasskey)},
      {{"POST"},
       "/api/passkeys/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kPasskey, &Handlers::FinishAddPasskey)},
      {{"PUT"}, "/api/passkeys/{id}", Execution::kBlocking, bind(&Handlers::RenamePasskey)},
      {{"DELETE"}, "/api/passkeys/{id}", Execution::kBlocking, bind(&Handlers::RemovePasskey)},
      {{"POST"},
       "/api/reauthenticate/begin",
       Execution::kBlocking,
       bind(&Handlers::BeginReauthentication)},
      {{"POST"},
       "/api/reauthenticate/finish",
       Execution::kBlocking,
       bind(&Handlers::FinishReauthentication)},
      {{"GET"},
       "/api/users/{id}/passkeys",
       Execution::kBlocking,
       bind(&Handlers::ListUserPasskeys)},
      {{"DELETE"},
       "/api/users/{id}/passkeys/{credential_id}",
       Execution::kBlocking,
       bind(&Handlers::RemoveUserPasskey)},
      {{"POST"},
       "/api/users/{id}/enrolment",
       Execution::kBlocking,
       bind(&Handlers::CreateEnrolmentLink)},
      {{"POST"}, "/api/enrolment/qr", Execution::kInline, bind(&Handlers::EnrolmentQRCode)},
      {{"POST"}, "/api/enrol/account", Execution::kBlocking, bind(&Handlers::EnrolmentLinkAccount)},
      {{"POST"}, "/api/enrol/begin", Execution::kBlocking, bind(&Handlers::BeginEnrolment)},
      {{"POST"},
       "/api/enrol/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kEnrolment, &Handlers::FinishEnrolment)},
      {{"GET"}, "/api/users/{id}/groups", Execution::kBlocking, bind(&Handlers::GetUserGroups)},
      {{"PUT"}, "/api/users/{id}/groups", Execution::kBlocking, bind(&Handlers::SetUserGroups)},
      {{"GET", "HEAD"}, "/auth", Execution::kInline, bind(&Handlers::AuthCheck)},
      {{"GET"}, "/health", Execution::kInline, HealthHandler},
      // Small files are answered at once; ServeOrDefer defers large files and listings itself.
      {{"GET"},
       "/*",
       Execution::kInline,
       [&files](const Request& request) { return files.ServeOrDefer(request); }},
  };
}

}  // namespace corvane::handlers
