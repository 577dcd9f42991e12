// The signing key's length rules and the texts that tell an operator how to fix a short key.
#include "config/session_secret.h"

namespace corvane::config {
namespace {

constexpr std::string_view kHowToMakeOne = "generate one with: openssl rand -base64 32";

std::string Describe(std::string_view secret, std::size_t wanted, std::string_view verdict) {
  std::string text = "session_secret (SESSION_SECRET) is ";
  text += std::to_string(secret.size());
  text += secret.size() == 1 ? " byte" : " bytes";
  text += "; ";
  text += std::to_string(wanted);
  text += verdict;
  text += ", ";
  text += kHowToMakeOne;
  return text;
}

}  // namespace

Status CheckSessionSecret(std::string_view secret) {
  if (secret.size() >= kMinSessionSecretBytes) return {};
  return Fail(Describe(secret, kMinSessionSecretBytes, " or more are required"),
              ErrorKind::kMismatch);
}

std::optional<std::string> SessionSecretWarning(std::string_view secret) {
  if (secret.size() < kMinSessionSecretBytes || secret.size() >= kGoodSessionSecretBytes) {
    return std::nullopt;
  }
  return Describe(secret, kGoodSessionSecretBytes, " or more are recommended");
}

}  // namespace corvane::config
