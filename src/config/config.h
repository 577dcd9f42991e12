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

  bool operator==(const WebAuthnConfig&) const = default;
};

struct DatabaseConfig {
  std::string Path = "corvane.db";

  bool operator==(const DatabaseConfig&) const = default;
};

struct CORSConfig {
  std::vector<std::string> AllowedOrigins{"*"};

  bool operator==(const CORSConfig&) const = default;
};

struct AuthConfig {
  std::string SessionSecret;  // raw bytes: the cookie signing key
  bool RequireApproval = true;
  std::vector<std::string> AllowedEmails;
  std::string AdminEmail;
  std::string CookieDomain;
  std::string DefaultEmail;

  bool operator==(const AuthConfig&) const = default;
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

  bool operator==(const Config&) const = default;
};

}  // namespace corvane::config
