// CompileClients: one client at a time, each check in the order the section's keys are
// documented, so the first mistake of a file is the same every start.
#include "oidc/clients.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include "access/group_name.h"
#include "common/ascii.h"
#include "common/errno_text.h"
#include "common/unique_fd.h"
#include "config/web_url.h"
#include "crypto/digest.h"

namespace corvane::oidc {
namespace {

// A secret is one line; a file that runs on past this is not a secret file.
constexpr std::size_t kMaxSecretLine = 4096;

constexpr std::array<std::string_view, 5> kKnownScopes{"openid", "profile", "email", "groups",
                                                       "offline_access"};
// offline_access is left out on purpose of the set a client gets by default: it has to be listed
// in scopes or come with the offline_access setting.
constexpr std::array<std::string_view, 4> kDefaultScopes{"openid", "profile", "email", "groups"};

Error Refusal(const std::string& where, std::string_view problem) {
  return MakeError(where + ": " + std::string(problem), ErrorKind::kMismatch);
}

// A value in a refusal: control bytes would break the log line, so they show as '?'.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
    // and turn into '?'. With it, UTF-8 text passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return out + "\"";
}

// Puts the offending value between the place and the problem, as in: oidc.clients[0].consent:
// "maybe": want skip, once or always.
Error Refusal(const std::string& where, std::string_view value, std::string_view problem) {
  return Refusal(where, Quoted(value) + ": " + std::string(problem));
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme of an absolute URI (RFC 3986 section 3.1), lower case; empty when there is none.
std::string SchemeOf(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  // Refuses a missing colon, an empty scheme and a scheme with nothing after it: "/callback", ":x"
  // and "app:" all give an empty result, while "com.example.app:/callback" gives
  // "com.example.app".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == uri.size()) return {};
  const std::string_view scheme = uri.substr(0, colon);
  const bool letter_first =
      (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
  if (!letter_first || !std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return {};
  return AsciiLower(scheme);
}

// A redirect or post-logout URI, with the origin it adds to `origins` when it is http(s).
Status CheckUri(const std::string& where, const std::string& uri, bool is_public,
                std::vector<std::string>* origins) {
  const std::string scheme = SchemeOf(uri);
  if (scheme.empty()) return std::unexpected(Refusal(where, uri, "want an absolute URI"));
  if (uri.find('#') != std::string::npos) {
    return std::unexpected(Refusal(where, uri, "want no fragment"));
  }
  if (scheme == "http" || scheme == "https") {
    // Only web URLs go through the full parser; its error text becomes the refusal's problem.
    const Result<config::WebUrl> url = config::ParseWebUrl(uri);
    if (!url) return std::unexpected(Refusal(where, uri, url.error().text()));
    if (url->scheme == "http" && !url->OnLoopbackHost()) {
      return std::unexpected(Refusal(where, uri, "want https, or http only on a loopback host"));
    }
    if (origins != nullptr) {
      std::string origin = url->Origin();
      if (std::find(origins->begin(), origins->end(), origin) == origins->end()) {
        origins->push_back(std::move(origin));
      }
    }
    return {};
  }
  // RFC 8252 section 7.1: an app on a device claims a scheme named after a domain it owns.
  if (scheme.find('.') != std::string::npos) {
    // Accepted without adding an origin, since only http and https URIs contribute to origins.
    if (is_public) return {};
    return std::unexpected(Refusal(where, uri, "a private-use scheme is for public clients only"));
  }
  // A scheme without a dot, such as "myapp:/callback", ends up here even for a public client.
  return std::unexpected(Refusal(where, uri,
                                 "want https, http on a loopback host, or for a public client a "
                                 "private-use scheme such as com.example.app:/callback"));
}

Status CheckUris(const std::string& where, const std::vector<std::string>& uris, bool is_public,
                 std::vector<std::string>* origins) {
  for (std::size_t i = 0; i < uris.size(); ++i) {
    // The index goes into the message, so the second faulty entry reads "...redirect_uris[1]".
    const std::string at = where + "[" + std::to_string(i) + "]";
    if (Status checked = CheckUri(at, uris[i], is_public, origins); !checked) return checked;
  }
  return {};
}

// Keeps the list free of duplicates while preserving order; callers can add a scope without
// checking whether it is there.
void AddScope(std::vector<std::string>& scopes, std::string_view scope) {
  if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.emplace_back(scope);
}

// Turns one configured client into the form the endpoints use, returning at the first fault so
// that a half-filled Client never leaves it. The secret file is read last, after every check that
// needs only the settings.
Result<Client> CompileClient(const std::string& where, const config::OidcClientConfig& in) {
  Client client;
  client.id = in.ClientID;
  if (in.ClientID.empty()) {
    return std::unexpected(Refusal(where + ".client_id", "want a non-empty id"));
  }
  // RFC 6749 appendix A.1: the id is VSCHAR, which also keeps it safe in a log line.
  if (!std::all_of(in.ClientID.begin(), in.ClientID.end(),
                   [](char c) { return c >= 0x20 && c <= 0x7e; })) {
    return std::unexpected(Refusal(where + ".client_id", "want printable ASCII only"));
  }
  client.name = in.Name.empty() ? in.ClientID : in.Name;
  client.is_public = in.Public;
  // Together with the next check this makes public and secret_file exclusive and requires one of
  // them, so the code below can take Public alone to decide whether there is a secret.
  if (in.Public && !in.SecretFile.empty()) {
    return std::unexpected(Refusal(where + ".secret_file", "a public client has no secret"));
  }
  if (!in.Public && in.SecretFile.empty()) {
    return std::unexpected(Refusal(where, "want public: true or a secret_file"));
  }
  if (in.Public) {
    if (!in.TokenEndpointAuthMethod.empty()) {
      return std::unexpected(
          Refusal(where + ".token_endpoint_auth_method", "a public client has no secret to send"));
    }
    client.auth_methods = {ClientAuthMethod::kNone};
  } else if (in.TokenEndpointAuthMethod.empty()) {
    // Without a setting a confidential client may use either secret method; naming one narrows it
    // to that one.
    client.auth_methods = {ClientAuthMethod::kSecretBasic, ClientAuthMethod::kSecretPost};
  } else if (in.TokenEndpointAuthMethod == "client_secret_basic") {
    client.auth_methods = {ClientAuthMethod::kSecretBasic};
  } else if (in.TokenEndpointAuthMethod == "client_secret_post") {
    client.auth_methods = {ClientAuthMethod::kSecretPost};
  } else {
    return std::unexpected(Refusal(where + ".token_endpoint_auth_method",
                                   in.TokenEndpointAuthMethod,
                                   "want client_secret_basic or client_secret_post"));
  }

  if (in.RedirectURIs.empty()) {
    return std::unexpected(Refusal(where + ".redirect_uris", "want at least one URI"));
  }
  // These URIs alone fill client.origins. The post-logout URIs below pass nullptr, so they obey
  // the same rules without widening the set of origins answered cross-origin.
  if (Status checked =
          CheckUris(where + ".redirect_uris", in.RedirectURIs, in.Public, &client.origins);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  client.redirect_uris = in.RedirectURIs;
  if (Status checked = CheckUris(where + ".post_logout_redirect_uris", in.PostLogoutRedirectURIs,
                                 in.Public, nullptr);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  client.post_logout_redirect_uris = in.PostLogoutRedirectURIs;

  // Added first, so openid is present whatever the configuration says. A list of email, openid,
  // email therefore becomes openid, email.
  client.scopes.emplace_back("openid");
  // HasScopes tells an empty list from an absent one: an empty list leaves openid alone, an absent
  // one brings in the defaults.
  if (in.HasScopes) {
    for (std::size_t i = 0; i < in.Scopes.size(); ++i) {
      const std::string& scope = in.Scopes[i];
      if (std::find(kKnownScopes.begin(), kKnownScopes.end(), scope) == kKnownScopes.end()) {
        return std::unexpected(Refusal(where + ".scopes[" + std::to_string(i) + "]", scope,
                                       "want openid, profile, email, groups or offline_access"));
      }
      AddScope(client.scopes, scope);
    }
  } else {
    for (const std::string_view scope : kDefaultScopes) AddScope(client.scopes, scope);
  }
  client.offline_access = in.OfflineAccess;
  // The setting implies the scope, even when the configured list does not name it; AddScope avoids
  // a second entry when it does.
  if (in.OfflineAccess) AddScope(client.scopes, "offline_access");

  // Kept apart from the lists because MayUse depends on it: with has_allow set and both lists
  // empty nobody passes, whereas without it everyone does.
  client.has_allow = in.HasAllow;
  for (std::size_t i = 0; i < in.AllowGroups.size(); ++i) {
    if (!access::IsGroupName(in.AllowGroups[i])) {
      return std::unexpected(Refusal(where + ".allow.groups[" + std::to_string(i) + "]",
                                     in.AllowGroups[i],
                                     "want 1 to 64 of a-z, 0-9, '_', '.' and '-'"));
    }
  }
  client.allow_groups = in.AllowGroups;
  std::sort(client.allow_groups.begin(), client.allow_groups.end());
  client.allow_emails = in.AllowEmails;

  if (in.Consent.empty()) {
    // The default depends on the kind of client: a public one asks once, a confidential one skips
    // consent.
    client.consent = in.Public ? ConsentMode::kOnce : ConsentMode::kSkip;
  } else if (in.Consent == "skip") {
    client.consent = ConsentMode::kSkip;
  } else if (in.Consent == "once") {
    client.consent = ConsentMode::kOnce;
  } else if (in.Consent == "always") {
    client.consent = ConsentMode::kAlways;
  } else {
    return std::unexpected(Refusal(where + ".consent", in.Consent, "want skip, once or always"));
  }

  // Without PKCE anyone who sees a public client's code can redeem it: there is no secret.
  if (in.Public && in.RequirePKCE == false) {
    return std::unexpected(
        Refusal(where + ".require_pkce", "a public client always requires PKCE"));
  }
  client.require_pkce = in.Public || in.RequirePKCE.value_or(false);

  // An empty setting leaves the default from Client, RS256.
  if (!in.SigningAlg.empty()) {
    const Result<crypto::JwsAlgorithm> alg = crypto::JwsAlgorithmFromName(in.SigningAlg);
    if (!alg) {
      return std::unexpected(Refusal(where + ".signing_alg", in.SigningAlg, "want RS256 or ES256"));
    }
    client.signing_alg = *alg;
  }

  // The secret's text stays local to this block; only its digest is stored in the client. The
  // refusal names the client as well as the file, so the entry can be found from the log.
  if (!in.Public) {
    Result<std::string> secret = ReadSecretFile(in.SecretFile);
    if (!secret) {
      return std::unexpected(Refusal(
          where + ".secret_file", "client " + Quoted(in.ClientID) + ": " + secret.error().text()));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret->data());
    Result<crypto::Sha256Digest> hash = crypto::Sha256(std::span(bytes, secret->size()));
    if (!hash) return std::unexpected(std::move(hash.error()));
    client.secret_hash = *hash;
  }
  return client;
}

}  // namespace

Result<std::string> ReadSecretFile(const std::string& path) {
  // Takes the error number as an argument, so errno is read at the call, before building the
  // message could change it.
  const auto failed = [&](int err) {
    return Fail("cannot read " + Quoted(path) + ": " + LowercaseErrnoText(err),
                ErrorKind::kNotFound);
  };
  // UniqueFd closes the descriptor on every return path, and O_CLOEXEC keeps it from passing to a
  // program started with exec.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return failed(errno);
  std::string line;
  std::array<char, 512> buffer;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has taken nothing, so it is simply tried again.
      if (errno == EINTR) continue;
      return failed(errno);
    }
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    // Without a newline end is npos and the whole chunk is added; with one, the rest of the file
    // is ignored. A 600-byte line may thus arrive as 512 and then 88 bytes.
    line.append(chunk.substr(0, end));
    // Checked inside the loop, so a huge file without newlines stops early: line never grows past
    // the limit by more than one buffer. It comes before the break, so the last chunk is measured
    // too.
    if (line.size() > kMaxSecretLine) {
      return Fail("the first line of " + Quoted(path) + " is longer than " +
                      std::to_string(kMaxSecretLine) + " bytes",
                  ErrorKind::kMismatch);
    }
    // A read of zero bytes is the end of the file, so a secret without a final newline is
    // accepted.
    if (n == 0 || end != std::string_view::npos) break;
  }
  // Drops the one carriage return of a CRLF ending. This comes before the minimum is checked, so
  // that byte does not help a short secret pass; other whitespace stays part of the secret.
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() < kMinSecretBytes) {
    return Fail("the secret in " + Quoted(path) + " is shorter than " +
                    std::to_string(kMinSecretBytes) + " bytes",
                ErrorKind::kMismatch);
  }
  return line;
}

// Compiles the clients in configuration order and gives up at the first refusal, so the caller
// gets either the complete list or an error, never a partial registry.
Result<std::vector<Client>> CompileClients(const config::OidcConfig& settings) {
  std::vector<Client> clients;
  for (std::size_t i = 0; i < settings.Clients.size(); ++i) {
    const std::string where = "oidc.clients[" + std::to_string(i) + "]";
    const config::OidcClientConfig& in = settings.Clients[i];
    // Compares with the earlier entries only, so the later of two equal ids is blamed: if entries
    // 0 and 2 match, the refusal is for oidc.clients[2] and names oidc.clients[0].
    for (std::size_t j = 0; j < i; ++j) {
      // Empty ids are not treated as duplicates; CompileClient refuses them with a message that
      // fits better.
      if (settings.Clients[j].ClientID == in.ClientID && !in.ClientID.empty()) {
        return std::unexpected(
            Refusal(where + ".client_id", in.ClientID,
                    "already the id of oidc.clients[" + std::to_string(j) + "]"));
      }
    }
    Result<Client> client = CompileClient(where, in);
    if (!client) return std::unexpected(std::move(client.error()));
    clients.push_back(std::move(*client));
  }
  return clients;
}

}  // namespace corvane::oidc
