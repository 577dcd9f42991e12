// The configuration record: built once by Load, read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::config {

struct WebAuthnConfig {
  std::string RPDisplayName = "Corvane";
  std::string RPID = "localhost";
  std::vector<std::string> RPOrigins{"http://localhost:8080"};
};

struct DatabaseConfig {
  std::string Path = "corvane.db";
};

struct CORSConfig {
  std::vector<std::string> AllowedOrigins{"*"};
};

struct AuthConfig {
  std::string SessionSecret;  // raw bytes: the cookie signing key
  bool RequireApproval = true;
  std::vector<std::string> AllowedEmails;
  std::string AdminEmail;
  std::string CookieDomain;
  std::string DefaultEmail;
};

struct Config {
  WebAuthnConfig WebAuthn;
  DatabaseConfig Database;
  CORSConfig CORS;
  AuthConfig Auth;

  // The registration allow-list: everybody when empty, else exact byte-for-byte entries.
  bool IsEmailAllowed(std::string_view email) const;
  // True only for a non-empty admin_email equal to `email` byte for byte.
  bool IsAdmin(std::string_view email) const;
};

}  // namespace corvane::config
