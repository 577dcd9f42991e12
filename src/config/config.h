// The configuration record: built once by Load, read-only afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/webhook_format.h"
#include "log/log.h"

namespace corvane::config {

struct WebAuthnConfig {
  std::string RPDisplayName = "Corvane";
  std::string RPID = "localhost";
  std::vector<std::string> RPOrigins{"http://localhost:8080"};
  // What new passkeys are asked to be: "" leaves residentKey out of the creation options,
  // "preferred" or "required" asks for a discoverable credential. Load refuses other names.
  std::string ResidentKey{};

  bool operator==(const WebAuthnConfig&) const = default;
};

struct DatabaseConfig {
  std::string Path = "corvane.db";
  // postgres:// or postgresql://: the PostgreSQL engine, and Path goes unused. Empty: SQLite.
  std::string Url;

  bool operator==(const DatabaseConfig&) const = default;
};

// Where the service listens and what it serves at /.
struct ServerConfig {
  // An IPv4 or IPv6 literal without brackets; empty listens on every interface. Load accepts
  // "[::1]" and keeps "::1".
  std::string Address;
  // The front end's directory, relative to the working directory or absolute.
  std::string WebRoot = "./web/";
  std::string Port = "8080";  // PORT: the environment alone sets it

  bool operator==(const ServerConfig&) const = default;
};

struct CORSConfig {
  std::vector<std::string> AllowedOrigins{"*"};

  bool operator==(const CORSConfig&) const = default;
};

// auth.cookie_secure. kAuto marks the cookies Secure when every rp_origins entry is https, so
// a deployment behind TLS gets it without a setting and a plain-http local run keeps working.
enum class CookieSecureMode { kAuto, kAlways, kNever };

struct AuthConfig {
  std::string SessionSecret;  // raw bytes: the cookie signing key
  bool RequireApproval = true;
  std::vector<std::string> AllowedEmails;
  std::string AdminEmail;
  std::string CookieDomain;
  std::string DefaultEmail;
  CookieSecureMode CookieSecure = CookieSecureMode::kAuto;
  // How long a sign-in link stays valid.
  std::chrono::seconds EnrolmentTTL = std::chrono::hours(24);
  // Creates the admin_email account at start, with a sign-in link on the log, when no
  // account holds the address.
  bool AdminSetupLink = false;
  // How long a passkey assertion with user verification lets this browser change who can
  // sign in as the account.
  std::chrono::seconds ReauthenticationWindow = std::chrono::minutes(5);

  bool operator==(const AuthConfig&) const = default;
};

struct LogConfig {
  // The structured log's threshold: one of those log::ThresholdFromName names.
  log::Level Level = log::Level::kDebug;
  // How long log lines may wait to be written together; at most a second.
  std::chrono::microseconds Linger = std::chrono::milliseconds(1);

  bool operator==(const LogConfig&) const = default;
};

// The metrics listener. Empty means off: no listener, and nothing is counted.
struct MetricsConfig {
  std::string Address;  // host:port, e.g. "127.0.0.1:9464"; never the public port

  bool operator==(const MetricsConfig&) const = default;
};

// One entry of access.rules as written; access::AccessRules checks the values and compiles them.
struct AccessRuleConfig {
  std::vector<std::string> Hosts;
  std::vector<std::string> Paths;
  std::vector<std::string> Methods;
  // allow: {groups: [...], emails: [...]}; HasAllow tells an empty allow from none.
  bool HasAllow = false;
  std::vector<std::string> AllowGroups;
  std::vector<std::string> AllowEmails;
  std::string Policy;

  bool operator==(const AccessRuleConfig&) const = default;
};

// The access section. Without it (Configured false) /auth answers as it always has.
struct AccessConfig {
  bool Configured = false;
  std::string Default = "allow";
  std::vector<AccessRuleConfig> Rules;

  bool operator==(const AccessConfig&) const = default;
};

// The notify section: a webhook told of sign-ups awaiting approval, approvals and deletions.
// The URL as written, notify::SettingsFromConfig reads it; an empty URL means off.
struct NotifyConfig {
  std::string WebhookURL;
  WebhookFormat Format = WebhookFormat::kJSON;
  std::size_t QueueSize = 1000;  // events waiting at most, from 1 to 100000

  bool operator==(const NotifyConfig&) const = default;
};

// One entry of oidc.clients as written; oidc::CompileClients checks the values and reads the
// secret file.
struct OidcClientConfig {
  std::string ClientID;
  std::string Name;
  std::vector<std::string> RedirectURIs;
  std::vector<std::string> PostLogoutRedirectURIs;
  bool Public = false;
  std::string SecretFile;
  std::string TokenEndpointAuthMethod;  // empty: either secret method
  // HasScopes tells `scopes: []` from none, which means the default set.
  bool HasScopes = false;
  std::vector<std::string> Scopes;
  // allow: {groups: [...], emails: [...]}; HasAllow tells an empty allow from none.
  bool HasAllow = false;
  std::vector<std::string> AllowGroups;
  std::vector<std::string> AllowEmails;
  std::string Consent;  // empty: skip for a confidential client, once for a public one
  std::optional<bool> RequirePKCE;
  std::string SigningAlg;  // empty: RS256
  bool OfflineAccess = false;

  bool operator==(const OidcClientConfig&) const = default;
};

// The oidc section. The provider is on only when it registers a client: without one nothing
// could sign in through it, and the service runs as it does without the section.
struct OidcConfig {
  // Load fills it from the first webauthn.rp_origins entry when unset and clients exist.
  std::string Issuer;
  std::chrono::seconds AccessTokenLifetime = std::chrono::minutes(10);
  // Counted from the sign-in the first refresh token came from; rotation does not extend it.
  std::chrono::seconds RefreshTokenLifetime = std::chrono::days(30);
  // A refresh token unused this long ends its chain.
  std::chrono::seconds RefreshTokenIdle = std::chrono::days(7);
  bool EmailVerified = true;
  std::vector<OidcClientConfig> Clients;

  bool Configured() const { return !Clients.empty(); }

  bool operator==(const OidcConfig&) const = default;
};

struct Config {
  WebAuthnConfig WebAuthn;
  DatabaseConfig Database;
  ServerConfig Server;
  CORSConfig CORS;
  AuthConfig Auth;
  LogConfig Log;
  AccessConfig Access;
  NotifyConfig Notify;
  MetricsConfig Metrics;
  OidcConfig Oidc;

  // The registration allow-list: everybody when empty, else exact byte-for-byte entries.
  bool IsEmailAllowed(std::string_view email) const;
  // True only for a non-empty admin_email equal to `email` byte for byte.
  bool IsAdmin(std::string_view email) const;
  // Whether both cookies carry the Secure attribute, with cookie_secure's kAuto resolved.
  bool SecureCookies() const;

  bool operator==(const Config&) const = default;
};

}  // namespace corvane::config
