// Readable GoogleTest output for Config values, so a failed comparison shows which field differs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace corvane::config {

inline void printText(const std::string& text, std::ostream& os) {
  os << '"';
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      const char* hex = "0123456789abcdef";
      os << "\\x" << hex[c >> 4] << hex[c & 0xf];
    } else {
      os << c;
    }
  }
  os << '"';
}

inline void printList(const std::vector<std::string>& list, std::ostream& os) {
  os << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) os << ", ";
    printText(list[i], os);
  }
  os << ']';
}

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
  *os << " EnrolmentTTL=";
  printText(c.Auth.EnrolmentTTL, *os);
  *os << " AdminSetupLink=" << (c.Auth.AdminSetupLink ? "true" : "false");
  *os << " ReauthenticationWindow=";
  printText(c.Auth.ReauthenticationWindow, *os);
  *os << " Log.Level=";
  printText(c.Log.Level, *os);
  *os << " Log.Linger=";
  printText(c.Log.Linger, *os);
  *os << " Notify.WebhookURL=";
  printText(c.Notify.WebhookURL, *os);
  *os << " Notify.WebhookFormat=";
  printText(c.Notify.WebhookFormat, *os);
  *os << " Notify.QueueSize=";
  printText(c.Notify.QueueSize, *os);
  *os << '}';
}

// Every field empty: what a null document leaves behind.
inline Config ClearedConfig() {
  Config c;
  c.WebAuthn = WebAuthnConfig{"", "", {}};
  c.Database = DatabaseConfig{"", ""};
  c.Server = ServerConfig{"", ""};
  c.CORS = CORSConfig{{}};
  c.Auth = AuthConfig{"", false, {}, "", "", ""};
  c.Auth.EnrolmentTTL.clear();
  c.Auth.ReauthenticationWindow.clear();
  c.Log = LogConfig{"", ""};
  c.Notify = NotifyConfig{"", "", ""};
  return c;
}

}  // namespace corvane::config
