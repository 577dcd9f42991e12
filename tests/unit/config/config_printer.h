// Readable GoogleTest output for Config values, so a failed comparison shows which field differs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace corvane::config {

// Turns configuration values into one line of text for GoogleTest, which finds the PrintTo
// overloads by argument-dependent lookup, so they must stay in the namespace of the types they
// print. Both overloads send text fields through printText and string lists through printList,
// while flags, durations and enums go straight to the stream. ClearedConfig stands apart from the
// printing: it builds an expected value for tests that load a null document.
inline void printText(const std::string& text, std::ostream& os) {
  os << '"';
  // The unsigned loop variable keeps a byte such as 0xA5 at 165. As a negative char it would give
  // a negative index into the hex digits below.
  for (unsigned char c : text) {
    // Bytes outside printable ASCII become \x and two digits: 0xA5 gives hex[10] and hex[5], so
    // \xa5. Escaping the quote and the backslash too keeps the closing quote unambiguous.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      const char* hex = "0123456789abcdef";
      os << "\\x" << hex[c >> 4] << hex[c & 0xf];
    } else {
      os << c;
    }
  }
  os << '"';
}

// An empty list prints as []. Since printText quotes each item, the single item "a, b" cannot be
// mistaken for the two items "a" and "b".
inline void printList(const std::vector<std::string>& list, std::ostream& os) {
  os << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) os << ", ";
    printText(list[i], os);
  }
  os << ']';
}

// RequirePKCE has three states, and "unset" is printed apart from "false". HasScopes and HasAllow
// stand beside their lists, so an empty list with its flag set differs from one without.
inline void PrintTo(const OidcClientConfig& c, std::ostream* os) {
  *os << "{ClientID=";
  printText(c.ClientID, *os);
  *os << " Name=";
  printText(c.Name, *os);
  *os << " RedirectURIs=";
  printList(c.RedirectURIs, *os);
  *os << " PostLogoutRedirectURIs=";
  printList(c.PostLogoutRedirectURIs, *os);
  *os << " Public=" << c.Public << " SecretFile=";
  printText(c.SecretFile, *os);
  *os << " TokenEndpointAuthMethod=";
  printText(c.TokenEndpointAuthMethod, *os);
  *os << " HasScopes=" << c.HasScopes << " Scopes=";
  printList(c.Scopes, *os);
  *os << " HasAllow=" << c.HasAllow << " AllowGroups=";
  printList(c.AllowGroups, *os);
  *os << " AllowEmails=";
  printList(c.AllowEmails, *os);
  *os << " Consent=";
  printText(c.Consent, *os);
  *os << " RequirePKCE=" << (c.RequirePKCE ? (*c.RequirePKCE ? "true" : "false") : "unset");
  *os << " SigningAlg=";
  printText(c.SigningAlg, *os);
  *os << " OfflineAccess=" << c.OfflineAccess << '}';
}

// Durations carry their unit: a day's EnrolmentTTL reads 86400s. Clients appear only as a count
// here.
inline void PrintTo(const Config& c, std::ostream* os) {
  *os << "{RPDisplayName=";
  printText(c.WebAuthn.RPDisplayName, *os);
  *os << " RPID=";
  printText(c.WebAuthn.RPID, *os);
  *os << " RPOrigins=";
  printList(c.WebAuthn.RPOrigins, *os);
  *os << " ResidentKey=";
  printText(c.WebAuthn.ResidentKey, *os);
  *os << " Path=";
  printText(c.Database.Path, *os);
  *os << " Server.Address=";
  printText(c.Server.Address, *os);
  *os << " Server.WebRoot=";
  printText(c.Server.WebRoot, *os);
  *os << " AllowedOrigins=";
  printList(c.CORS.AllowedOrigins, *os);
  *os << " SessionSecret=";
  printText(c.Auth.SessionSecret, *os);
  *os << " RequireApproval=" << (c.Auth.RequireApproval ? "true" : "false");
  *os << " AllowedEmails=";
  printList(c.Auth.AllowedEmails, *os);
  *os << " AdminEmail=";
  printText(c.Auth.AdminEmail, *os);
  *os << " CookieDomain=";
  printText(c.Auth.CookieDomain, *os);
  *os << " DefaultEmail=";
  printText(c.Auth.DefaultEmail, *os);
  *os << " CookieSecure=" << static_cast<int>(c.Auth.CookieSecure);
  *os << " EnrolmentTTL=" << c.Auth.EnrolmentTTL.count() << 's';
  *os << " AdminSetupLink=" << (c.Auth.AdminSetupLink ? "true" : "false");
  *os << " ReauthenticationWindow=" << c.Auth.ReauthenticationWindow.count() << 's';
  *os << " Log.Level=" << log::LevelName(c.Log.Level);
  *os << " Log.Linger=" << c.Log.Linger.count() << "us";
  *os << " Notify.WebhookURL=";
  printText(c.Notify.WebhookURL, *os);
  *os << " Notify.Format=" << WebhookFormatName(c.Notify.Format);
  *os << " Notify.QueueSize=" << c.Notify.QueueSize;
  *os << " Server.Port=";
  printText(c.Server.Port, *os);
  *os << " Oidc.Issuer=";
  printText(c.Oidc.Issuer, *os);
  *os << " Oidc.AccessTokenLifetime=" << c.Oidc.AccessTokenLifetime.count() << 's';
  *os << " Oidc.RefreshTokenLifetime=" << c.Oidc.RefreshTokenLifetime.count() << 's';
  *os << " Oidc.RefreshTokenIdle=" << c.Oidc.RefreshTokenIdle.count() << 's';
  *os << " Oidc.EmailVerified=" << (c.Oidc.EmailVerified ? "true" : "false");
  *os << " Oidc.Clients=" << c.Oidc.Clients.size();
  *os << '}';
}

// Every field the file writes empty: what a null document leaves behind. The parsed settings
// keep their values; a null leaves them the default when Load parses them.
inline Config ClearedConfig() {
  // Starts from the defaults, so whatever is not assigned below keeps its default value.
  Config c;
  c.WebAuthn = WebAuthnConfig{"", "", {}};
  c.Database = DatabaseConfig{"", ""};
  c.Server = ServerConfig{"", ""};
  c.CORS = CORSConfig{{}};
  // The values go in by position, so a member added or moved in AuthConfig needs this list
  // checked.
  c.Auth = AuthConfig{"", false, {}, "", "", ""};
  c.Notify.WebhookURL.clear();
  c.Oidc.EmailVerified = false;
  return c;
}

}  // namespace corvane::config
