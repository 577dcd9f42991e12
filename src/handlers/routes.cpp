// Read top to bottom: a request goes to the first row whose pattern and method it matches.
#include "handlers/routes.h"

#include "metrics/registry.h"

namespace corvane::handlers {

// The table starts with the rows that exist in every configuration and ends with the file route.
// The provider's rows are then slipped in just ahead of that last row, depending on which provider
// groups `h` holds. A row gives its methods, its pattern, where it runs and its handler.
std::vector<http::Route> Routes(const Handlers& h, const http::FileServer& files,
                                metrics::Registry* metrics) {
  using http::Execution;
  using http::Request;
  using http::Response;
  // One endpoint of one group.
  auto bind = []<typename Group>(const Group& group,
                                 Response (Group::*endpoint)(const Request&) const) {
    // The group is held by reference and the member pointer by value, so copying a route never
    // copies a group, and moving or destroying the group leaves the handler dangling. Group is
    // deduced from both arguments, so pairing a group with another group's endpoint does not
    // compile.
    return [&group, endpoint](const Request& request) { return (group.*endpoint)(request); };
  };
  // A ceremony's finish succeeds exactly when it answers 2xx; every refusal is a failure.
  auto ceremony = [metrics]<typename Group>(metrics::CeremonyKind kind, const Group& group,
                                            Response (Group::*endpoint)(const Request&) const) {
    // Takes the place of bind where the outcome is to be counted. The metrics pointer is captured
    // as it is, null included, and handed on to CountCeremony with every answer.
    return [&group, metrics, kind, endpoint](const Request& request) {
      Response response = (group.*endpoint)(request);
      // Counted after the endpoint has returned, from the status alone: 200 is a success, while
      // 401 and 500 are failures. The response itself passes through unchanged.
      metrics::CountCeremony(metrics, kind, response.status >= 200 && response.status < 300);
      return response;
    };
  };
  using metrics::CeremonyKind;

  // Rows marked kInline run on the I/O threads, so an endpoint that reads or writes the store
  // belongs under kBlocking: Logout touches just the cookie and is inline, LogoutAll writes a
  // revocation and is not. Order matters most for the last row, whose pattern takes any GET path:
  // placed first, it would answer GET /health and GET /auth from the files. A new row therefore
  // goes above it. The finish of a reauthentication uses plain bind, so it is not counted as a
  // ceremony.
  std::vector<http::Route> routes = {
      {{"GET"}, "/api/config", Execution::kInline, bind(h.site, &Site::GetConfig)},
      {{"POST"},
       "/api/register/begin",
       Execution::kBlocking,
       bind(h.registration, &Registration::BeginRegistration)},
      {{"POST"},
       "/api/register/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kRegistration, h.registration, &Registration::FinishRegistration)},
      {{"POST"}, "/api/login/begin", Execution::kBlocking, bind(h.login, &Login::BeginLogin)},
      {{"POST"},
       "/api/login/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kLogin, h.login, &Login::FinishLogin)},
      {{"POST"}, "/api/logout", Execution::kInline, bind(h.signed_in, &SignedIn::Logout)},
      {{"POST"}, "/api/logout/all", Execution::kBlocking, bind(h.signed_in, &SignedIn::LogoutAll)},
      {{"GET"},
       "/api/auth/status",
       Execution::kBlocking,
       bind(h.signed_in, &SignedIn::GetAuthStatus)},
      {{"GET"}, "/api/users", Execution::kBlocking, bind(h.admin, &Admin::ListUsers)},
      {{"POST"}, "/api/users", Execution::kBlocking, bind(h.admin, &Admin::CreateUser)},
      {{"PUT"}, "/api/users/{id}", Execution::kBlocking, bind(h.admin, &Admin::UpdateUser)},
      {{"DELETE"}, "/api/users/{id}", Execution::kBlocking, bind(h.admin, &Admin::DeleteUser)},
      {{"POST"},
       "/api/users/{id}/sessions/revoke",
       Execution::kBlocking,
       bind(h.admin, &Admin::RevokeUserSessions)},
      {{"GET"}, "/api/site", Execution::kInline, bind(h.site, &Site::GetSite)},
      {{"POST"},
       "/api/login/discoverable/begin",
       Execution::kBlocking,
       bind(h.login, &Login::BeginDiscoverableLogin)},
      {{"POST"},
       "/api/login/discoverable/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kDiscoverableLogin, h.login, &Login::FinishDiscoverableLogin)},
      {{"GET"}, "/api/passkeys", Execution::kBlocking, bind(h.passkeys, &Passkeys::ListPasskeys)},
      {{"POST"},
       "/api/passkeys/begin",
       Execution::kBlocking,
       bind(h.passkeys, &Passkeys::BeginAddPasskey)},
      {{"POST"},
       "/api/passkeys/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kPasskey, h.passkeys, &Passkeys::FinishAddPasskey)},
      {{"PUT"},
       "/api/passkeys/{id}",
       Execution::kBlocking,
       bind(h.passkeys, &Passkeys::RenamePasskey)},
      {{"DELETE"},
       "/api/passkeys/{id}",
       Execution::kBlocking,
       bind(h.passkeys, &Passkeys::RemovePasskey)},
      {{"POST"},
       "/api/reauthenticate/begin",
       Execution::kBlocking,
       bind(h.reauthentication, &Reauthentication::BeginReauthentication)},
      {{"POST"},
       "/api/reauthenticate/finish",
       Execution::kBlocking,
       bind(h.reauthentication, &Reauthentication::FinishReauthentication)},
      {{"GET"},
       "/api/users/{id}/passkeys",
       Execution::kBlocking,
       bind(h.passkeys, &Passkeys::ListUserPasskeys)},
      {{"DELETE"},
       "/api/users/{id}/passkeys/{credential_id}",
       Execution::kBlocking,
       bind(h.passkeys, &Passkeys::RemoveUserPasskey)},
      {{"POST"},
       "/api/users/{id}/enrolment",
       Execution::kBlocking,
       bind(h.enrolment, &Enrolment::CreateEnrolmentLink)},
      {{"POST"},
       "/api/enrolment/qr",
       Execution::kInline,
       bind(h.enrolment, &Enrolment::EnrolmentQRCode)},
      {{"POST"},
       "/api/enrol/account",
       Execution::kBlocking,
       bind(h.enrolment, &Enrolment::EnrolmentLinkAccount)},
      {{"POST"},
       "/api/enrol/begin",
       Execution::kBlocking,
       bind(h.enrolment, &Enrolment::BeginEnrolment)},
      {{"POST"},
       "/api/enrol/finish",
       Execution::kBlocking,
       ceremony(CeremonyKind::kEnrolment, h.enrolment, &Enrolment::FinishEnrolment)},
      {{"GET"},
       "/api/users/{id}/groups",
       Execution::kBlocking,
       bind(h.groups, &Groups::GetUserGroups)},
      {{"PUT"},
       "/api/users/{id}/groups",
       Execution::kBlocking,
       bind(h.groups, &Groups::SetUserGroups)},
      {{"GET", "HEAD"}, "/auth", Execution::kInline, bind(h.signed_in, &SignedIn::AuthCheck)},
      {{"GET"}, "/health", Execution::kInline, HealthHandler},
      // Small files are answered at once; ServeOrDefer defers large files and listings itself.
      {{"GET"},
       "/*",
       Execution::kInline,
       [&files](const Request& request) { return files.ServeOrDefer(request); }},
  };
  // Without this group, GET /oidc/authorize falls through to the file route, and a POST to either
  // path matches no row.
  if (h.authorization) {
    // A reference to the object held by `h`, not a copy: the handlers bound below keep referring
    // to it after this block ends, when a local copy would be gone.
    const Authorization& a = *h.authorization;
    // The position end() - 1 is the file route, so both rows land before it. The table above has
    // 35 rows with the files at index 34; afterwards these two are at 34 and 35 and the files at
    // 36.
    routes.insert(
        routes.end() - 1,
        {{{"GET", "POST"},
          "/oidc/authorize",
          Execution::kBlocking,
          bind(a, &Authorization::Authorize)},
         {{"POST"}, "/api/oidc/consent", Execution::kBlocking, bind(a, &Authorization::Decide)}});
  }
  // Tested apart from the authorization group, so either set of rows can be present without the
  // other. The position for the insertion is taken from the table as it then stands, whether or
  // not the rows above were added.
  if (h.tokens) {
    // As above, a reference into `h`, so that the bound handlers outlive this block.
    const Tokens& t = *h.tokens;
    // Both well-known paths are answered by the same Discovery endpoint. The rows are copied into
    // the table, and the copies still refer to the same group.
    const std::vector<http::Route> provider{
        {{"GET"},
         "/.well-known/openid-configuration",
         Execution::kInline,
         bind(t, &Tokens::Discovery)},
        {{"GET"},
         "/.well-known/oauth-authorization-server",
         Execution::kInline,
         bind(t, &Tokens::Discovery)},
        {{"GET"}, "/oidc/jwks", Execution::kInline, bind(t, &Tokens::KeySet)},
        {{"POST"}, "/oidc/token", Execution::kBlocking, bind(t, &Tokens::Token)},
        {{"GET", "POST"}, "/oidc/userinfo", Execution::kBlocking, bind(t, &Tokens::Userinfo)},
        {{"POST"}, "/oidc/revoke", Execution::kBlocking, bind(t, &Tokens::Revoke)},
        {{"GET", "POST"}, "/oidc/logout", Execution::kInline, bind(t, &Tokens::Logout)},
    };
    // Before the file route, which takes every other GET.
    routes.insert(routes.end() - 1, provider.begin(), provider.end());
  }
  // The file route is still last here, whichever provider groups were present.
  return routes;
}

}  // namespace corvane::handlers
