// Each pass over /oidc/authorize starts from the request's own parameters; what a pass learns
// (a sign-in was asked for at second T, the person allowed) travels as sealed parameters of
// its own beside them, so no server-side state links one pass to the next.
#include "handlers/oidc_authorization.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/ascii.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/random.h"
#include "handlers/oidc_pages.h"
#include "handlers/oidc_token_parts.h"
#include "handlers/revocations.h"
#include "handlers/sign_in_ceremony.h"
#include "log/log.h"
#include "oidc/authorization_response.h"
#include "oidc/discovery.h"
#include "oidc/id_token_claims.h"
#include "oidc/redirect_uri.h"

namespace corvane::handlers {
namespace {

// The sign-in's `sid`; empty for a cookie without a signing second.
std::string SessionId(std::string_view secret, const sessions::AuthSession& session,
                      std::int64_t user_id) {
  // The result depends on the secret, the user and the signing second alone, so Run and Issue
  // reach the same text for one sign-in. The consent seal and the stored code both rely on that.
  const auto signed_at = session.SignedInAt();
  return signed_at ? SignInSessionId(secret, user_id, *signed_at) : std::string();
}

using oidc::ErrorCode;

// The parameters the passes add: when a sign-in was asked for, and the person's consent.
constexpr std::string_view kFreshParam = "fresh_sign_in";
// Run puts this token on the consent page, and it counts only when it comes back together with an
// "allow" decision.
constexpr std::string_view kConsentParam = "consent_token";
// The name and the values "allow" and "deny" must match the buttons RenderConsent writes, or
// Decide reads each answer as no decision.
constexpr std::string_view kDecisionParam = "decision";
// Long enough for a passkey ceremony or a consent page read slowly; short enough that a sealed
// value copied from an old address does not stand in for a new sign-in.
constexpr std::int64_t kSealedLifetime = 600;
// In seconds, added to the time of issue: a code made at second 1000 is stored with expires_at
// 1060.
constexpr std::int64_t kCodeLifetime = 60;

// The MAC travels in a query string and in a form field. The URL alphabet without padding uses no
// character that needs escaping there, and no dot, which is the separator in a sealed value.
std::string Base64Url(std::span<const std::uint8_t> bytes) {
  return crypto::EncodeBase64(bytes, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

// Used while there is no parsed form, so neither an app nor a redirect URI can be named, and the
// page leaves out its list of URIs.
http::Response RefusedForm(std::string description) {
  return RenderRefusedRequest(
      {.app = {}, .description = std::move(description), .registered = {}, .received = {}});
}

// The request's own parameters, without those the passes add.
std::vector<oidc::FormField> RequestFields(const oidc::Form& form) {
  // A pass that seals a new value must not leave the old one beside it: Value reads a parameter
  // given twice as empty, so the new seal would never be found and the person would be sent to
  // sign in again and again.
  std::vector<oidc::FormField> out;
  for (const auto& field : form.fields()) {
    if (field.name == kFreshParam || field.name == kConsentParam || field.name == kDecisionParam) {
      continue;
    }
    out.push_back(field);
  }
  return out;
}

// Single fails for a parameter given twice and holds nothing for an absent one. Both become the
// empty string here, which Unseal refuses for want of a dot.
std::string_view Value(const oidc::Form& form, std::string_view name) {
  auto value = form.Single(name);
  return value && *value ? **value : std::string_view{};
}

// The location can carry an authorization code or the app's state, so no cache may keep the
// answer.
http::Response Redirect(const std::string& location, int status) {
  http::Response response;
  response.status = status;
  response.headers.Set("Location", location);
  response.headers.Set("Cache-Control", "no-store");
  return response;
}

}  // namespace

// Apart from guard_ and key_ the members are references, so what the context refers to must
// outlive this object. The key comes from the session secret, so changing that secret voids the
// sealed values still in use.
Authorization::Authorization(const Context& context)
    : config_(context.config),
      sessions_(context.sessions),
      db_(context.db),
      clock_(context.clock),
      snapshot_(context.snapshot),
      provider_(*context.provider),
      guard_(context),
      key_(crypto::AsBytes(context.config.Auth.SessionSecret)) {}

http::Response Authorization::Authorize(const http::Request& request) const {
  const bool post = request.method == "POST";
  if (post && !HasFormBody(request)) {
    return RefusedForm("the request must be sent as a form (application/x-www-form-urlencoded)");
  }
  // A POST is judged by its body alone and a GET by its query alone; the two are never merged.
  auto form = oidc::Form::Parse(post ? std::string_view(request.body) : request.raw_query);
  if (!form) return RefusedForm(form.error().text());
  // After a POST, 303 makes the browser fetch the next address with GET instead of sending the
  // form again. A decision parameter in the request has no effect on this path, since kNone is
  // passed whatever the form holds.
  return Run(request, *form, post ? 303 : 302, Decision::kNone);
}

http::Response Authorization::Decide(const http::Request& request) const {
  if (!HasFormBody(request)) {
    return RefusedForm("the answer must be sent as a form (application/x-www-form-urlencoded)");
  }
  auto form = oidc::Form::Parse(request.body);
  if (!form) return RefusedForm(form.error().text());
  const std::string_view decision = Value(*form, kDecisionParam);
  // Any other answer, a missing one included, counts as no decision, so the request is judged as
  // if it had just arrived and may show the consent page again.
  return Run(request, *form, 303,
             decision == "allow"  ? Decision::kAllow
             : decision == "deny" ? Decision::kDeny
                                  : Decision::kNone);
}

http::Response Authorization::Run(const http::Request& request, const oidc::Form& form,
                                  int redirect_status, Decision decision) const {
  // Each pass goes through all the checks again in this order: the request, the sign-in, the allow
  // list, the decision, the consent. The order matters, as each step uses what the one before it
  // settled, and a code is issued only at the end.
  auto parsed = oidc::ParseAuthorizationRequest(
      form, [this](std::string_view id) { return provider_.Find(id); });
  if (!parsed) {
    const auto& refusal = parsed.error();
    // A refusal without a redirect URI has no address to answer to, so the person sees a page
    // here. With one, the error goes back to the app.
    if (!refusal.redirect_uri) return RefusedPage(form, refusal.error);
    return Redirect(oidc::AuthorizationErrorUrl(*refusal.redirect_uri, refusal.error, refusal.state,
                                                config_.Oidc.Issuer),
                    redirect_status);
  }
  const oidc::AuthorizationRequest& req = *parsed;
  const oidc::Client& client = *req.client;
  const std::int64_t now = NowSeconds(clock_);

  auto user = guard_.SignedInUser(request);
  // A status of 500 or more means the account could not be read, which is not the same as being
  // signed out. Asking for a new sign-in would not help, so the app is told to try later.
  if (!user && user.error().status >= 500) {
    return RedirectError(req, ErrorCode::kTemporarilyUnavailable, "the account could not be read",
                         redirect_status);
  }
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  const sessions::AuthSession session(fetched.session);
  bool fresh_needed = false;
  if (user && (req.prompt.login || req.max_age)) {
    // A session without a signing second counts as signed in at second 0, so it is older than any
    // ordinary max_age.
    const std::int64_t signed_in_at = session.SignedInAt().value_or(0);
    const auto asked_at = Unseal(kFreshParam, client.id, Value(form, kFreshParam), now);
    // A sign-in made at or after the sealed second answers the request. Without this, prompt=login
    // or max_age=0 would ask again after each sign-in. With a seal from second 1000, a sign-in at
    // 1020 passes and one at 990 goes on to the check below.
    if (asked_at && signed_in_at >= *asked_at) {
      fresh_needed = false;
    } else {
      // Reading max_age is allowed here: when prompt.login is false, the outer condition holds
      // only because max_age is set. With max_age 300 and a sign-in at 1000, second 1300 still
      // passes and 1301 does not.
      fresh_needed = req.prompt.login || now - signed_in_at > *req.max_age;
    }
  }
  if (!user || fresh_needed) {
    // With prompt=none no page may be shown, so here and in the steps below the app gets an error
    // where a person would otherwise be asked.
    if (req.prompt.none) {
      return RedirectError(req, ErrorCode::kLoginRequired, "the person is not signed in",
                           redirect_status);
    }
    return ToSignIn(form, req.prompt.login || req.max_age, now);
  }

  // Checked before consent, so nobody is asked to share data with an app they may not use. The
  // page offers the error address as a link, which leaves the person to decide when to return.
  if (!Allowed(client, *user)) {
    const auto error =
        oidc::MakeProtocolError(ErrorCode::kAccessDenied, "the person may not use this app");
    const std::string back =
        oidc::AuthorizationErrorUrl(req.redirect_uri, error, req.state, config_.Oidc.Issuer);
    if (req.prompt.none) return Redirect(back, redirect_status);
    return RenderForbidden(client.name, user->Email, back);
  }

  // Deny needs no sealed token, because it grants nothing.
  if (decision == Decision::kDeny) {
    return RedirectError(req, ErrorCode::kAccessDenied, "the person did not allow the request",
                         redirect_status);
  }
  const std::string scope = JoinScope(req.scopes);
  const std::string session_id = SessionId(config_.Auth.SessionSecret, session, user->ID);
  // Ties the consent token to one user, sign-in, app and set of scopes. If any of them changes
  // between the page and the answer, Unseal fails and the Allow does not count.
  const std::string consent_bound =
      std::to_string(user->ID) + "\n" + session_id + "\n" + client.id + "\n" + scope;
  // The word "allow" is not enough by itself: the token shows that the consent page was drawn for
  // this same request within the sealed lifetime.
  const bool consented = decision == Decision::kAllow &&
                         Unseal(kConsentParam, consent_bound, Value(form, kConsentParam), now);
  if (client.consent != oidc::ConsentMode::kSkip && !consented) {
    bool ask = req.prompt.consent || client.consent == oidc::ConsentMode::kAlways;
    std::vector<std::string> remembered;
    if (!ask) {
      auto stored = db_.GetConsent(user->ID, client.id);
      if (!stored) {
        log::Structured().Error("Failed to read consent: " + stored.error().text());
        return RedirectError(req, ErrorCode::kTemporarilyUnavailable,
                             "the consent could not be read", redirect_status);
      }
      if (*stored) remembered = SplitScope((*stored)->scope);
      // Asks as soon as one requested scope is not remembered. With "openid email" stored, a
      // request for "openid" passes silently, while "openid groups" brings the page up. With
      // nothing stored, each requested scope is new.
      ask = !std::ranges::all_of(req.scopes, [&](const std::string& s) {
        return std::ranges::find(remembered, s) != remembered.end();
      });
    }
    if (ask) {
      if (req.prompt.none) {
        return RedirectError(req, ErrorCode::kConsentRequired, "the person has not consented",
                             redirect_status);
      }
      ConsentPage page{.app = client.name,
                       .email = user->Email,
                       .scopes = req.scopes,
                       .remembered = client.consent == oidc::ConsentMode::kOnce,
                       .action = "/api/oidc/consent",
                       .fields = {}};
      // The fresh sign-in seal stays among the fields, unlike in RequestFields: without it the
      // posted answer would fail the prompt=login check and send the person to sign in once more.
      // The old token and decision are dropped, as a new token follows.
      for (const auto& field : form.fields()) {
        if (field.name == kConsentParam || field.name == kDecisionParam) continue;
        page.fields.emplace_back(field.name, field.value);
      }
      page.fields.emplace_back(kConsentParam, Seal(kConsentParam, consent_bound, now));
      return RenderConsent(page);
    }
  }
  if (consented) {
    // The new grant is joined with the stored one, so agreeing to less does not forget more:
    // "openid email" stored and "openid groups" allowed now are saved as "openid groups email".
    std::vector<std::string> granted = req.scopes;
    if (auto stored = db_.GetConsent(user->ID, client.id); stored && *stored) {
      for (auto& s : SplitScope((*stored)->scope)) {
        if (std::ranges::find(granted, s) == granted.end()) granted.push_back(std::move(s));
      }
    }
    if (auto saved = db_.SaveConsent({user->ID, client.id, JoinScope(granted), now}); !saved) {
      log::Structured().Error("Failed to save consent: " + saved.error().text());
      return RedirectError(req, ErrorCode::kTemporarilyUnavailable,
                           "the consent could not be saved", redirect_status);
    }
  }
  return Issue(req, *user, session, redirect_status, now);
}

http::Response Authorization::Issue(const oidc::AuthorizationRequest& req,
                                    const database::User& user,
                                    const sessions::AuthSession& session, int redirect_status,
                                    std::int64_t now) const {
  auto code = NewTokenText();
  // When no code could be made, its error is passed on as the hash's error, so the one check below
  // covers both steps.
  auto hash =
      code ? TokenHash(*code) : Result<std::vector<std::uint8_t>>(std::unexpected(code.error()));
  if (!hash) {
    return RedirectError(req, ErrorCode::kServerError, "no code could be made", redirect_status);
  }
  database::AuthorizationCode row;
  // The row holds only the hash; the code itself leaves in the redirect and is not stored.
  row.code_hash = std::move(*hash);
  row.client_id = req.client->id;
  row.user_id = user.ID;
  row.redirect_uri = req.redirect_uri;
  row.scope = JoinScope(req.scopes);
  row.nonce = req.nonce;
  row.code_challenge = req.code_challenge;
  // Without a signing second in the session, the time of issue stands in for it.
  row.auth_time = session.SignedInAt().value_or(now);
  row.amr = JoinScope(oidc::AmrValues(
      {.backup_eligible = session.BackupEligible(), .user_verified = session.UserVerified()}));
  row.sid = SessionId(config_.Auth.SessionSecret, session, user.ID);
  row.expires_at = now + kCodeLifetime;
  // Saved before the redirect is built, since the app may redeem the code as soon as the browser
  // delivers it.
  if (auto saved = db_.SaveAuthorizationCode(row); !saved) {
    log::Structured().Error("Failed to save authorization code: " + saved.error().text());
    return RedirectError(req, ErrorCode::kTemporarilyUnavailable, "the code could not be saved",
                         redirect_status);
  }
  return Redirect(
      oidc::AuthorizationCodeUrl(req.redirect_uri, *code, req.state, config_.Oidc.Issuer),
      redirect_status);
}

http::Response Authorization::RedirectError(const oidc::AuthorizationRequest& req, ErrorCode code,
                                            std::string_view description,
                                            int redirect_status) const {
  return Redirect(
      oidc::AuthorizationErrorUrl(req.redirect_uri, oidc::MakeProtocolError(code, description),
                                  req.state, config_.Oidc.Issuer),
      redirect_status);
}

http::Response Authorization::RefusedPage(const oidc::Form& form,
                                          const oidc::ProtocolError& error) const {
  RefusedRequestPage page;
  page.description = error.description;
  page.received = std::string(Value(form, "redirect_uri"));
  // Registered URIs are shown only for a known client. For an unknown one the received URI is
  // cleared too, as there is nothing to compare it with, and the page then omits the whole list.
  if (const oidc::Client* client = provider_.Find(Value(form, "client_id"))) {
    page.app = client->name;
    page.registered = client->redirect_uris;
    // A mismatch gets a description that compares the two sides, in place of the parser's more
    // general one.
    if (!page.received.empty() && !oidc::RedirectUriMatches(*client, page.received)) {
      page.description = oidc::DescribeRedirectUriMismatch(client->redirect_uris, page.received);
    }
  } else {
    page.received.clear();
  }
  return RenderRefusedRequest(page);
}

// Relative, so the person comes back to the host they came through.
http::Response Authorization::ToSignIn(const oidc::Form& form, bool fresh, std::int64_t now) const {
  auto fields = RequestFields(form);
  if (fresh) {
    // Sealed with the current second, so only a sign-in from now on satisfies it, and bound to the
    // client, so it cannot be carried over to another app's request.
    fields.push_back({std::string(kFreshParam), Seal(kFreshParam, Value(form, "client_id"), now)});
  }
  std::string location = fresh ? "/?signin=again&rd=" : "/?rd=";
  // Encoded twice on purpose: EncodeForm joins the request's parameters with "&", and the outer
  // encoding keeps those signs from ending the rd value early.
  oidc::AppendFormEncoded(location,
                          std::string(oidc::kAuthorizationPath) + "?" + oidc::EncodeForm(fields));
  return Redirect(location, 302);
}

bool Authorization::Allowed(const oidc::Client& client, const database::User& user) const {
  // Group names are looked up on each pass, so no earlier verdict is carried along.
  return oidc::MayUse(client, user.Email, access::GroupNames(snapshot_.GroupsOf(user.ID)));
}

std::string Authorization::Seal(std::string_view purpose, std::string_view bound,
                                std::int64_t at) const {
  const std::string at_text = std::to_string(at);
  // The purpose is part of the signed text, so a fresh sign-in value cannot serve as a consent
  // token. The time is signed as well, so it cannot be moved forward to gain a longer life.
  auto mac =
      key_.Sign({crypto::AsBytes("corvane oidc "), crypto::AsBytes(purpose), crypto::AsBytes("\n"),
                 crypto::AsBytes(bound), crypto::AsBytes("\n"), crypto::AsBytes(at_text)});
  // Without a MAC the value is one nothing accepts: the person is asked again.
  return at_text + "." + (mac ? Base64Url(*mac) : std::string());
}

std::optional<std::int64_t> Authorization::Unseal(std::string_view purpose, std::string_view bound,
                                                  std::string_view value, std::int64_t now) const {
  const auto dot = value.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::int64_t at = 0;
  const auto digits = value.substr(0, dot);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  // The whole part before the dot must be a number: "12x." stops at the x and is refused, and so
  // is an empty part.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // With now at 1000, values from 400 to 1000 pass; 399 is too old and 1001 lies in the future.
  if (at > now || now - at > kSealedLifetime) return std::nullopt;
  // Sealing the parsed second again and comparing the full text also fixes the spelling: "0100."
  // parses as 100, but the expected text starts with "100.", so it does not match.
  const std::string expected = Seal(purpose, bound, at);
  if (!crypto::ConstantTimeEqual(crypto::AsBytes(expected), crypto::AsBytes(value))) {
    return std::nullopt;
  }
  return at;
}

}  // namespace corvane::handlers
