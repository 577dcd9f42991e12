// A relying party of the OpenID Connect provider, as the configuration registers it and every
// endpoint of the provider judges a request against it. Built once at start from oidc.clients;
// read-only afterwards.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hmac.h"
#include "crypto/signing_key.h"

namespace corvane::oidc {

// How a client proves itself at the token endpoint (RFC 6749 section 2.3.1, OpenID Connect
// Core section 9): a public client by nothing but its id (and PKCE), a confidential one by its
// secret in the Authorization header or in the form body.
enum class ClientAuthMethod { kNone, kSecretBasic, kSecretPost };

// When the person is asked before an app receives what it asked for.
enum class ConsentMode {
  kSkip,    // never: the administrator vouches for the app
  kOnce,    // the first time, and again when the app asks for more scopes
  kAlways,  // every authorization
};

struct Client {
  std::string id;
  std::string name;  // shown on the consent and forbidden pages; the id when none is given
  std::vector<std::string> redirect_uris;
  std::vector<std::string> post_logout_redirect_uris;
  bool is_public = false;
  // SHA-256 of the secret (confidential clients only); the secret itself is never kept.
  crypto::Sha256Digest secret_hash{};
  // Accepted at the token endpoint: {kNone} for a public client; one or both secret methods.
  std::vector<ClientAuthMethod> auth_methods;
  // The scopes the client may be granted; "openid" is always among them.
  std::vector<std::string> scopes;
  // allow: {groups, emails}, as the access rules write it; without it everyone approved passes.
  bool has_allow = false;
  std::vector<std::string> allow_groups;
  std::vector<std::string> allow_emails;
  ConsentMode consent = ConsentMode::kSkip;
  // PKCE with S256 on every authorization; always true for a public client.
  bool require_pkce = false;
  crypto::JwsAlgorithm signing_alg = crypto::JwsAlgorithm::kRS256;
  // Refresh tokens without the offline_access scope being asked for.
  bool offline_access = false;
  // The origins of its redirect URIs ("https://app.example.org"), which the token, userinfo,
  // revocation, discovery and key endpoints answer cross-origin.
  std::vector<std::string> origins;
};

// Whether the person with `email` and `groups` (their group names) may use `client`: everyone
// without an allow list; else those it names by address or by one of their groups.
inline bool MayUse(const Client& client, std::string_view email,
                   std::span<const std::string> groups) {
  if (!client.has_allow) return true;
  if (std::ranges::find(client.allow_emails, email) != client.allow_emails.end()) return true;
  return std::ranges::any_of(client.allow_groups, [groups](const std::string& group) {
    return std::ranges::find(groups, group) != groups.end();
  });
}

}  // namespace corvane::oidc
