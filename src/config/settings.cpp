// The settings table, and the parsers that turn a setting's text into its typed value with the
// error that names it.
#include "config/settings.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include "config/duration.h"
#include "config/listen_address.h"
#include "config/web_url.h"
#include "database/postgres/postgres_url.h"

namespace corvane::config {
namespace {

// Drives configuration from one table: each row ties a key, its environment variable and its
// default text to a handler that knows which field of the record it fills. Rows reach a field
// either through FieldOf, which hands out a reference, or through a parse function that writes to
// the record itself, usually built by Assign. CompleteSettings in load.cpp walks the rows in
// order, applying the variable and then judging the result, so a parser here sees the text after
// the environment has overridden the file and after an empty text has been replaced by the row's
// default. The check functions return the text to store instead of storing it. ParseIssuer also
// reads other parts of the record, which therefore have to be filled before its row is reached.
template <auto Section, auto Member>
auto& FieldOf(Config& config) {
  // Both member pointers are template arguments, so each instantiation is a plain function with
  // its own address that a constant table can hold. With Config::WebAuthn and WebAuthnConfig::RPID
  // it yields config.WebAuthn.RPID. It has to return a reference: load.cpp assigns through it when
  // a variable is set, and Judge reads and rewrites the same field through it.
  return (config.*Section).*Member;
}

// Writes what Parse makes of the text onto the record, or returns its refusal.
template <auto Section, auto Member, auto Parse>
Status Assign(std::string_view key, std::string_view text, Config& config) {
  // The type comes from whichever parser was plugged in; that parser must return a Result whose
  // value can be assigned to Member.
  auto parsed = Parse(key, text);
  // Returning before the assignment leaves the field as it was. That matters for rows judged late:
  // CompleteSettings may park their error and carry on, and the record then still holds the
  // earlier value.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  (config.*Section).*Member = std::move(*parsed);
  return {};
}

// Gives refusals one shape: key log.level with text loud reads: invalid log.level "loud": want
// debug, info, warning or error. The text is quoted in full, so this must not be used for a
// setting that can hold a secret.
Error Invalid(std::string_view key, std::string_view text, std::string_view want) {
  // The views are copied into strings because std::string has no operator+ for a string_view in
  // C++23.
  return MakeError(
      "invalid " + std::string(key) + " \"" + std::string(text) + "\": " + std::string(want),
      ErrorKind::kMismatch);
}

// The accepted names are decided by log::ThresholdFromName; the list in the refusal is written by
// hand and has to be kept in step with it. An unset level arrives here as the row's default,
// debug, not as an empty text.
Result<log::Level> ParseLevel(std::string_view key, std::string_view text) {
  if (const auto level = log::ThresholdFromName(text)) return *level;
  return std::unexpected(Invalid(key, text, "want debug, info, warning or error"));
}

// log::LingerFromText decides both the syntax and the limit. Nothing is range-checked here, so a
// change of the limit there also needs this wording and the row's description changed.
Result<std::chrono::microseconds> ParseLinger(std::string_view key, std::string_view text) {
  if (const auto linger = log::LingerFromText(text)) return *linger;
  return std::unexpected(Invalid(key, text, "want 0 or a whole number of us or ms, at most 1s"));
}

// Shared by the duration settings. ParseDuration sees only the text and cannot say which setting
// was wrong, so its error text becomes the tail of a message that names the key. A value of 5m
// comes back as 300 seconds, 7d as 604800.
Result<std::chrono::seconds> ParseLength(std::string_view key, std::string_view text) {
  auto parsed = ParseDuration(text);
  if (!parsed) return std::unexpected(Invalid(key, text, parsed.error().text()));
  return *parsed;
}

// Its row is marked to be judged late, so when the caller of Load passes a place for it, the
// refusal is kept there and the remaining settings are still processed.
Result<WebhookFormat> ParseWebhookFormat(std::string_view key, std::string_view text) {
  if (const auto format = WebhookFormatFromName(text)) return *format;
  return std::unexpected(Invalid(key, text, "want json, ntfy or slack"));
}

// Each waiting event is a few hundred bytes; past this the bound protects nothing.
constexpr std::size_t kMaxQueueBound = 100000;

// Reads the whole text as an unsigned decimal number and then applies the range.
Result<std::size_t> ParseQueueSize(std::string_view key, std::string_view text) {
  // from_chars leaves this untouched when it fails, so the starting value keeps it defined on
  // every path.
  std::size_t bound = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bound);
  // The tests catch different mistakes. The error code covers a text with no leading digit,
  // including a minus or plus sign, and a number too large for size_t. The end pointer covers
  // trailing characters: 100x parses as 100 but stops at the x. The range then refuses 0 and
  // 100001, while 1 and 100000 pass.
  if (ec != std::errc() || end != text.data() + text.size() || bound < 1 ||
      bound > kMaxQueueBound) {
    // The limit is printed from the constant, so this message follows a change to it; the row's
    // description spells the number out and does not.
    return std::unexpected(
        Invalid(key, text, "want a whole number from 1 to " + std::to_string(kMaxQueueBound)));
  }
  return bound;
}

// A misspelt requirement would otherwise create passkeys that cannot sign in without an address.
Result<std::string> CheckResidentKey(std::string_view key, std::string_view text) {
  // Empty is a choice of its own here, not a missing value, and is stored as it is. The comparison
  // is exact, so Required with a capital letter is refused.
  if (text.empty() || text == "preferred" || text == "required") return std::string(text);
  return std::unexpected(Invalid(key, text, "want preferred, required or an empty value"));
}

// The key goes unused because ParseListenAddress takes only the text, and its error is passed on
// unchanged. Judge stores what is returned over the original, so an IPv6 literal written in
// brackets is kept without them.
Result<std::string> CheckListenAddress(std::string_view, std::string_view text) {
  return ParseListenAddress(text);
}

// A URL selects PostgreSQL; refused here rather than by the first connection, and never
// quoted, since it may hold a password.
Result<std::string> CheckDatabaseUrl(std::string_view key, std::string_view text) {
  // Empty is the row's default and means no PostgreSQL URL. Without this early return the scheme
  // test below would refuse it and stop every start that leaves the setting out.
  if (text.empty()) return std::string();
  // The refusals in this function are assembled by hand because Invalid would quote the text.
  if (!database::postgres::IsPostgresUrl(text)) {
    return Fail("invalid " + std::string(key) + ": want a postgres:// or postgresql:// URL",
                ErrorKind::kMismatch);
  }
  // Parsing serves only as a test here: the parsed form is dropped and the record keeps the URL as
  // it was written.
  if (auto parsed = database::postgres::PostgresUrl::Parse(text); !parsed) {
    return Fail("invalid " + std::string(key) + ": " + parsed.error().text(), ErrorKind::kMismatch);
  }
  return std::string(text);
}

// Unset, the issuer is the sign-in origin, but only for a provider that is on: without clients
// the record stays as it would be without the section.
Status ParseIssuer(std::string_view key, std::string_view text, Config& config) {
  // Unlike the parsers run through Assign, this one needs the whole record, since its default
  // depends on two other settings. It works on a copy so that the record changes only once
  // everything has passed.
  std::string issuer(text);
  // Clients and origins are read from the record, so they must be there already; Load decodes the
  // file before it calls CompleteSettings. With no text and the provider off, the checks below are
  // skipped and an empty issuer is stored.
  if (issuer.empty() && config.Oidc.Configured()) {
    // front() on an empty vector is undefined, so an empty list has to be refused before it is
    // read. The message says the issuer is not set, as there is no text to quote.
    if (config.WebAuthn.RPOrigins.empty()) {
      return Fail("invalid " + std::string(key) +
                      ": not set, and webauthn.rp_origins has no entry to take it from",
                  ErrorKind::kMismatch);
    }
    // Only the first entry counts, so reordering webauthn.rp_origins changes the issuer that apps
    // see unless oidc.issuer is set.
    issuer = config.WebAuthn.RPOrigins.front();
  }
  // A borrowed origin goes through the same checks as a written issuer. A written issuer is
  // checked even when no client is configured, so a bad one stops the start with the provider off
  // too.
  if (!issuer.empty()) {
    const Result<WebUrl> url = ParseWebUrl(issuer);
    // Quotes issuer and not text, because text is empty when the value was taken from the origins.
    if (!url) return std::unexpected(Invalid(key, issuer, url.error().text()));
    // Apps compare the iss claim with the issuer byte for byte and build the discovery URL by
    // appending to it, which a query or a fragment would break.
    if (url->has_query || url->has_fragment) {
      // An issuer ending in ?x=1 parses as a URL but is refused here.
      return std::unexpected(Invalid(key, issuer, "want no query or fragment"));
    }
  }
  // Stores the characters as given rather than anything rebuilt from the parsed URL, because apps
  // compare them byte for byte.
  config.Oidc.Issuer = std::move(issuer);
  return {};
}

// Load applies and judges the settings in this order, so a start with several mistakes names
// the same one first every time.
const Setting
    kSettings[] =
        {
            {"webauthn.rp_display_name", "", "Corvane", "",
             "Name the authenticator shows for this service.",
             TextValue{&FieldOf<&Config::WebAuthn, &WebAuthnConfig::RPDisplayName>}},
            {"webauthn.rp_id", "WEBAUTHN_RP_ID", "localhost", "",
             "WebAuthn relying-party ID: the domain passkeys are bound to.",
             TextValue{&FieldOf<&Config::WebAuthn, &WebAuthnConfig::RPID>}},
            {"webauthn.rp_origins", "", "[http://localhost:8080]", "",
             "Origins the browser may run the ceremonies from.",
             ListValue{&FieldOf<&Config::WebAuthn, &WebAuthnConfig::RPOrigins>}},
            {"database.path", "DATABASE_PATH", "corvane.db", "", "SQLite database file.",
             TextValue{&FieldOf<&Config::Database, &DatabaseConfig::Path>}},
            {"cors.allowed_origins", "", "[\"*\"]", "",
             "Origins allowed to call the API from another site; entries like `*.example.com` admit one sub-domain level. Browser writes to the API (`POST`, `PUT`, `DELETE`) from another origin are refused unless that origin is an exact entry ([security notes](docs/security.md#cross-site-writes)).",
             ListValue{&FieldOf<&Config::CORS, &CORSConfig::AllowedOrigins>}},
            {"auth.session_secret", "SESSION_SECRET", "", "random per start",
             "Key that signs both cookies (raw bytes). Without it, every restart signs everybody out. Fewer than 16 bytes refuse to start, fewer than 32 warn at start; make one with `openssl rand -base64 32`.",
             TextValue{&FieldOf<&Config::Auth, &AuthConfig::SessionSecret>}},
            {"auth.require_approval", "", "true", "",
             "Newcomers must be approved by the administrator before they can sign in. When `false`, a newcomer is signed in at once and `/api/auth/status` answers their record (`\"approved\": false` until approved) instead of 403 \"User not approved\".",
             BoolValue{&FieldOf<&Config::Auth, &AuthConfig::RequireApproval>}},
            {"auth.allowed_emails", "ALLOWED_EMAILS", "[]", "empty: everybody",
             "Addresses allowed to register; compared exactly, letter case included.",
             ListValue{&FieldOf<&Config::Auth, &AuthConfig::AllowedEmails>}},
            {"auth.admin_email", "ADMIN_EMAIL", "", "empty: no administrator",
             "The administrator's address; registering with it is approved at once. Until an account holds it, whoever registers it first becomes the administrator; every start warns about that. The account that holds it cannot be deleted (409 \"The administrator's account cannot be deleted\").",
             TextValue{&FieldOf<&Config::Auth, &AuthConfig::AdminEmail>}},
            {"auth.cookie_domain", "COOKIE_DOMAIN", "", "empty: host-only cookies",
             "`Domain` attribute of both cookies, to share sign-in across sub-domains.",
             TextValue{&FieldOf<&Config::Auth, &AuthConfig::CookieDomain>}},
            {"auth.default_email", "DEFAULT_EMAIL", "", "empty", "Address the front end pre-fills.",
             TextValue{&FieldOf<&Config::Auth, &AuthConfig::DefaultEmail>}},
            {"auth.cookie_secure", "COOKIE_SECURE", "auto", "",
             "`Secure` attribute of both cookies: `auto` sets it when every `webauthn.rp_origins` entry is `https://`; a boolean forces it on or off.",
             CookieSecureValue{&FieldOf<&Config::Auth, &AuthConfig::CookieSecure>}},
            {"log.level", "LOG_LEVEL", "debug", "",
             "Lowest level the structured log writes: `debug`, `info`, `warning` or `error`. Any other value stops the start with `Failed to load config: invalid log.level ...`.",
             ParsedValue{&Assign<&Config::Log, &LogConfig::Level, ParseLevel>}},
            {"log.linger", "LOG_LINGER", "1ms", "",
             "How long a log line may wait so that lines from every thread leave in one write: `0` (each request's lines are written before its answer, by the thread answering it), or a whole number of `us` or `ms`, at most `1000ms`. Any other value stops the start with `Failed to load config: invalid log.linger ...`.",
             ParsedValue{&Assign<&Config::Log, &LogConfig::Linger, ParseLinger>}},
            {"webauthn.resident_key", "WEBAUTHN_RESIDENT_KEY", "\"\"", "",
             "Whether new passkeys are asked to be discoverable: `\"\"` leaves `residentKey` out of the creation options (the authenticator decides), `preferred` (recommended) or `required`. Any other value stops the start. Only discoverable passkeys can sign in without an address typed.",
             TextValue{&FieldOf<&Config::WebAuthn, &WebAuthnConfig::ResidentKey>,
                       CheckResidentKey}},
            {"auth.admin_setup_link", "ADMIN_SETUP_LINK", "false", "",
             "When no account holds `admin_email`, create it (approved) at start and write a one-time sign-in link for it on the log at level `warning`, so nobody else can take the address; every later start at which the account still has no passkey writes a fresh link, and the open sign-up never registers that address (403 \"Use the setup link to register this address\"). Recommended for a service reachable from the internet.",
             BoolValue{&FieldOf<&Config::Auth, &AuthConfig::AdminSetupLink>}},
            {"auth.enrolment_ttl", "ENROLMENT_TTL", "24h", "",
             "How long a sign-in link stays valid: digits followed by `s`, `m`, `h` or `d`. Any other value stops the start with `Failed to load config: invalid auth.enrolment_ttl ...`.",
             ParsedValue{&Assign<&Config::Auth, &AuthConfig::EnrolmentTTL, ParseLength>}},
            {"auth.reauthentication_window", "REAUTHENTICATION_WINDOW", "5m", "",
             "How long after a passkey check with user verification (a sign-in whose passkey verified the person, or the page's \"confirm it is you\") this browser may add, rename or remove passkeys and the administrator may make sign-in links or remove a user's passkeys; after it they are `401 Reauthentication required` until the person confirms again. Digits followed by `s`, `m`, `h` or `d`. Any other value stops the start with `Failed to load config: invalid auth.reauthentication_window ...`.", ParsedValue{&Assign<&Config::Auth, &AuthConfig::ReauthenticationWindow, ParseLength>}},
            {"server.web_root", "WEB_ROOT", "./web/", "",
             "The front end's directory; a relative path is taken from the working directory. The start-up line `Listening on ..., serving the front end from ...` names it.",
             TextValue{&FieldOf<&Config::Server, &ServerConfig::WebRoot>, nullptr, true}},
            {"server.address", "LISTEN_ADDRESS", "", "empty: every interface",
             "The one address to listen on: an IPv4 or IPv6 literal (`127.0.0.1`, `::1` or `[::1]`). A host name or any other text stops the start with `Failed to load config: invalid server.address ...`.",
             TextValue{&FieldOf<&Config::Server, &ServerConfig::Address>, CheckListenAddress}},
            {"database.url", "DATABASE_URL", "", "empty",
             "`postgres://` or `postgresql://` URL: the store on PostgreSQL instead, shared by several replicas; `database.path` then goes unused ([docs/postgresql.md](docs/postgresql.md)).",
             TextValue{&FieldOf<&Config::Database, &DatabaseConfig::Url>, CheckDatabaseUrl}},
            {"access", "", "", "none: every signed-in person passes",
             "Who may reach which host and path behind the proxy, and what passes without sign-in: see [Access rules](#access-rules). YAML only; unknown keys and bad values stop the start with `Failed to load config: ...`.",
             OwnReader{}},
            {"metrics.address", "METRICS_ADDRESS", "", "empty: off",
             "`host:port` (`127.0.0.1:9464`, `[::1]:9464`) where a listener of its own serves Prometheus metrics at `/metrics`; never on the public port. A malformed address or a port in use stops the start with `Failed to start metrics listener: ...`; one on every address (`0.0.0.0`, `[::]`) starts with a warning. See [Metrics](#metrics).",
             TextValue{&FieldOf<&Config::Metrics, &MetricsConfig::Address>}},
            {"notify.webhook_url", "NOTIFY_WEBHOOK_URL", "", "empty: off",
             "Webhook told of sign-ups waiting for approval, approvals and deletions: an `http://` or `https://` URL. Kept out of the log but for scheme, host and port. See [Notifications](#notifications).",
             TextValue{&FieldOf<&Config::Notify, &NotifyConfig::WebhookURL>}},
            {"notify.webhook_format", "NOTIFY_WEBHOOK_FORMAT", "json", "",
             "The webhook's body: `json`, `ntfy` or `slack`. Any other value stops the start.",
             ParsedValue{&Assign<&Config::Notify, &NotifyConfig::Format, ParseWebhookFormat>},
             true},
            {"notify.queue_size", "NOTIFY_QUEUE_SIZE", "1000", "",
             "How many notifications may wait for delivery (1 to 100000); beyond it each new one is dropped with a warning line.",
             ParsedValue{&Assign<&Config::Notify, &NotifyConfig::QueueSize, ParseQueueSize>}, true},
            {"oidc.clients", "", "[]", "none: the provider is off",
             "The apps that sign in through the OpenID Connect provider; with at least one, the provider is on. YAML only; unknown keys, wrong types and bad values stop the start with `Failed to load config: ...` naming the key. See [docs/oidc.md](docs/oidc.md#clients).",
             OwnReader{}},
            {"oidc.issuer", "OIDC_ISSUER", "", "the first `webauthn.rp_origins` entry",
             "The provider's issuer, as apps know it: an absolute `https://` URL without query or fragment; `http://` only on a loopback host (elsewhere every start warns). Any other value stops the start with `Failed to load config: invalid oidc.issuer ...`. See [docs/oidc.md](docs/oidc.md#settings).",
             ParsedValue{ParseIssuer}},
            {"oidc.access_token_lifetime", "", "10m", "",
             "How long an access token is valid: digits followed by `s`, `m`, `h` or `d`. Any other value stops the start with `Failed to load config: invalid oidc.access_token_lifetime ...`.",
             ParsedValue{&Assign<&Config::Oidc, &OidcConfig::AccessTokenLifetime, ParseLength>}},
            {"oidc.refresh_token_lifetime", "", "30d", "",
             "How long refresh tokens last from the sign-in that gave the first, however often they are used and rotated: digits followed by `s`, `m`, `h` or `d`.",
             ParsedValue{&Assign<&Config::Oidc, &OidcConfig::RefreshTokenLifetime, ParseLength>}},
            {"oidc.refresh_token_idle", "", "7d", "",
             "A refresh token unused this long is no longer accepted: digits followed by `s`, `m`, `h` or `d`.",
             ParsedValue{&Assign<&Config::Oidc, &OidcConfig::RefreshTokenIdle, ParseLength>}},
            {"oidc.email_verified", "", "true", "",
             "The `email_verified` claim given with `email`: `true` since the administrator vouches for approved accounts.",
             BoolValue{&FieldOf<&Config::Oidc, &OidcConfig::EmailVerified>}},
            {"", "PORT", "8080", "", "TCP port to listen on, on `server.address`.",
             TextValue{&FieldOf<&Config::Server, &ServerConfig::Port>}},
            {"", "CONFIG_PATH", "config.yaml", "", "The configuration file.", OwnReader{}},
};

// Names the sections that keys may start with, so a new prefix in the table above needs an entry
// here. The size is written out: an entry too many does not compile, but one too few would leave a
// blank pair at the end. The rows for PORT and CONFIG_PATH have no key and so belong to none of
// these.
constexpr std::array<SectionName, 10> kSections{{{"webauthn", "WebAuthnConfig"},
                                                 {"database", "DatabaseConfig"},
                                                 {"server", "ServerConfig"},
                                                 {"cors", "CORSConfig"},
                                                 {"auth", "AuthConfig"},
                                                 {"log", "LogConfig"},
                                                 {"access", "AccessConfig"},
                                                 {"notify", "NotifyConfig"},
                                                 {"metrics", "MetricsConfig"},
                                                 {"oidc", "OidcConfig"}}};

}  // namespace

// A key without a dot is its own section: find gives npos, and substr then takes everything, so
// access yields access and auth.admin_email yields auth. An empty key yields an empty section.
std::string_view Setting::Section() const { return key.substr(0, key.find('.')); }

// The part after the first dot, so oidc.access_token_lifetime gives access_token_lifetime. Empty
// when the setting is a whole section, such as access, or has no key.
std::string_view Setting::Field() const {
  const std::size_t dot = key.find('.');
  // The test is needed because npos + 1 wraps to 0: without it, substr would return the whole key,
  // and access would look like a field of itself.
  return dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
}

// The span covers an array with static storage, so references to its rows stay valid after the
// call. Its order is the order in which CompleteSettings applies and judges the settings.
std::span<const Setting> Settings() { return kSettings; }

std::span<const SectionName> Sections() { return kSections; }

// Lets Load take the CONFIG_PATH variable and its default from the table before any other setting
// is handled, as the path must be known before the file can be read. The reference points into the
// table, so the caller may keep it.
const Setting& SettingOfVariable(std::string_view env) {
  for (const Setting& setting : kSettings) {
    // The first match wins, and several rows have an empty variable name: asking for an empty name
    // would return webauthn.rp_display_name instead of reaching the abort.
    if (setting.env == env) return setting;
  }
  // Only this module asks, for names in the table above.
  std::abort();
}

}  // namespace corvane::config
