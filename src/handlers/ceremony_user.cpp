// ResumeCeremony: the user handle is the stored address's bytes, as the begin step sent it.
// SpendChallenge: the store keeps the challenge's SHA-256 until the ceremony expires.
#include "handlers/ceremony_user.h"

#include <limits>
#include <span>

#include "crypto/digest.h"
#include "handlers/answers.h"
#include "log/log.h"

namespace corvane::handlers {

// Either read's error goes back unchanged, since callers tell kNotFound from other failures by its
// kind.
Result<auth::WebAuthnUser> GetUserByEmail(const database::DB& db, std::string_view email) {
  auto user = db.GetUserByEmail(email);
  if (!user) return std::unexpected(user.error());
  auto credentials = db.GetCredentialsByUserID(user->ID);
  if (!credentials) return std::unexpected(credentials.error());
  return auth::WebAuthnUser(std::move(*user), std::move(*credentials));
}

std::optional<Answer> SpendChallenge(const database::DB& db, const webauthn::CeremonyState& state,
                                     const PasskeyUse& use, const Answer& replayed,
                                     const Answer& failed) {
  const auto& challenge = state.challenge;
  // Hashes the challenge's characters as the state holds them, without decoding, so each finish
  // must pass the same text to get the same hash.
  auto hash = crypto::Sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()));
  if (!hash) {
    log::Structured().Error("Failed to record the ceremony's challenge: " + hash.error().text());
    return failed;
  }
  // Rounded up, so the row lasts at least as long as the ceremony.
  const std::int64_t expires_at =
      state.expiry
          ? std::chrono::ceil<std::chrono::seconds>(state.expiry->time_since_epoch()).count()
          : std::numeric_limits<std::int64_t>::max();
  // An expiry at 100.2 seconds is passed as 101, and a missing one as the largest int64. No lookup
  // comes first: a conflict from this write is itself the sign that the challenge was spent.
  auto spent = db.RecordSignIn(*hash, expires_at, use.credential_id, use.sign_count);
  if (spent) return std::nullopt;
  if (spent.error().kind == ErrorKind::kConflict) return replayed;
  log::Structured().Error("Failed to record the sign-in: " + spent.error().text());
  return failed;
}

std::expected<CeremonyUser, Answer> ResumeCeremony(const database::DB& db, std::int64_t user_id,
                                                   const std::string& challenge,
                                                   std::chrono::system_clock::time_point expiry) {
  auto stored = db.GetUser(user_id);
  if (!stored) return std::unexpected(AccountReadFailure(stored.error(), "Failed to read user"));
  // The id gives the current address, and the address gives the credentials. The account can
  // vanish between the two reads, so this one needs the same failure handling.
  auto user = GetUserByEmail(db, stored->Email);
  if (!user) return std::unexpected(AccountReadFailure(user.error(), "Failed to read user"));
  webauthn::CeremonyState state;
  state.challenge = challenge;
  state.user_id.assign(stored->Email.begin(), stored->Email.end());
  state.expiry = expiry;
  // The state took its copy of the address above; stored must not be read once it is moved here.
  return CeremonyUser{std::move(*stored), std::move(*user), std::move(state)};
}

}  // namespace corvane::handlers
