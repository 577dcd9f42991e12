// Every store operation, once, in the order the metrics expose them; and the small queries the
// store's rules are written with. DB's declarations and definitions, the metrics' operation enum
// and names, the queries every engine answers, and the timing are all expanded from here.
//
// CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit): DB::name is
//   answered by the engine's query of the same name and signature, run as `unit` (engine.h).
// CORVANE_STORE_RULE(name, metric, result, parameters, arguments): DB::name is the rule of the
//   same name (rules.cpp), written once over the engines' queries.
// CORVANE_STORE_QUERY(result, name, parameters): a query only rules use.
// CORVANE_STORE_DEFAULT(value): a default argument, where the expansion declares one.
//
// An includer defines the macros it expands; the rest expand to nothing and all are undefined
// again at the end. Deliberately without an include guard: each inclusion is one expansion.
// The order of the operations is the order of the exposition's series; `metric` is the
// operation's label there, which dashboards key on.

#ifndef CORVANE_STORE_OPERATION
#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit)
#endif
#ifndef CORVANE_STORE_RULE
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments)
#endif
#ifndef CORVANE_STORE_QUERY
#define CORVANE_STORE_QUERY(result, name, parameters)
#endif
#ifndef CORVANE_STORE_DEFAULT
#define CORVANE_STORE_DEFAULT(value)
#endif

// clang-format off
// Definitions expand here only in the one source file that defines them (db.cpp).
// NOLINTBEGIN(misc-definitions-in-headers)

// Users. The new user as stored, read back by its row id.
CORVANE_STORE_OPERATION(CreateUserWithApproval, "create_user", Result<User>,
    (std::string_view email, std::string_view display_name, bool approved),
    (email, display_name, approved), kWrite)
// A new user and its first credential (whose UserID is set to the new user's id), both or
// neither: a crash or a failure between the two rows leaves no user without a passkey.
CORVANE_STORE_RULE(CreateUserWithCredential, "create_user_with_credential", EnrolmentResult,
    (std::string_view email, std::string_view display_name, bool approved, Credential credential),
    (email, display_name, approved, std::move(credential)))
// No row is an error of kind kNotFound.
CORVANE_STORE_RULE(GetUser, "get_user", Result<User>, (std::int64_t id), (id))
CORVANE_STORE_RULE(GetUserByEmail, "get_user_by_email", Result<User>, (std::string_view email),
    (email))
// Newest first; users created within one second come in no defined order on SQLite, newest id
// first on PostgreSQL.
CORVANE_STORE_OPERATION(ListUsers, "list_users", Result<std::vector<User>>, (), (), kRead)
// Succeeds when no row matches.
CORVANE_STORE_OPERATION(ApproveUser, "approve_user", Status, (std::int64_t id), (id), kWrite)
// Removes the user and, in the same transaction, revokes their sessions up to
// `sessions_not_before` (Unix seconds; the current second when not given), so no cookie of
// theirs outlives the account. Succeeds when no row matches.
CORVANE_STORE_RULE(DeleteUser, "delete_user", Status,
    (std::int64_t id,
     std::optional<std::int64_t> sessions_not_before CORVANE_STORE_DEFAULT(std::nullopt)),
    (id, sessions_not_before))

// Revocations. Voids every sign-in cookie of the user signed at or before `not_before` (Unix
// seconds). A revocation only moves a user's time forward. False, and nothing written, when no
// such user exists.
CORVANE_STORE_RULE(RevokeSessions, "revoke_sessions", Result<bool>,
    (std::int64_t user_id, std::int64_t not_before), (user_id, not_before))
// Every revocation, by user id.
CORVANE_STORE_OPERATION(ListRevocations, "list_revocations", Result<std::vector<Revocation>>,
    (), (), kRead)
// Drops the revocations of users that no longer exist whose time is more than
// `older_than_seconds` before the store's own clock (SQL's current time), whichever process
// asks: once every cookie signed before it has run out, the row voids nothing, and a process
// whose clock runs ahead must not decide that early. A negative age drops nothing and fails
// with kMalformed.
CORVANE_STORE_RULE(PruneRevocations, "prune_revocations", Status,
    (std::int64_t older_than_seconds), (older_than_seconds))
// A number that differs from the previous call's whenever a change to the revocations or the
// group memberships may have been committed since, through this process or any other sharing
// the database: the cue to re-read what is kept in memory. On SQLite it moves on any other
// connection's commit; on PostgreSQL on the writes that change those tables.
CORVANE_STORE_OPERATION(DataVersion, "data_version", Result<std::int64_t>, (), (), kWatch)

// Groups. The user's groups by name; none is an empty list, also for a user that does not exist.
CORVANE_STORE_OPERATION(GetUserGroups, "get_user_groups", Result<std::vector<std::string>>,
    (std::int64_t user_id), (user_id), kRead)
// Replaces the user's groups with `groups` (duplicates kept once) in one transaction. False,
// and nothing written, when no such user exists.
CORVANE_STORE_RULE(SetUserGroups, "set_user_groups", Result<bool>,
    (std::int64_t user_id, const std::vector<std::string>& groups), (user_id, groups))
// Every membership, by user id, then group name.
CORVANE_STORE_OPERATION(ListGroupMemberships, "list_group_memberships",
    Result<std::vector<GroupMembership>>, (), (), kRead)

// Credentials. Stores every member but CreatedAt, unless the credential's user holds
// kMaxPasskeysPerUser already (kLimit). The count and the insert are one transaction, so two
// adds at once cannot pass the bound together.
CORVANE_STORE_RULE(SaveCredential, "save_credential", Status, (const Credential& credential),
    (credential))
// In the order they were saved.
CORVANE_STORE_OPERATION(GetCredentialsByUserID, "get_credentials_by_user_id",
    Result<std::vector<Credential>>, (std::int64_t user_id), (user_id), kRead)
// Succeeds when no row matches.
CORVANE_STORE_OPERATION(UpdateCredentialSignCount, "update_credential_sign_count", Status,
    (const std::vector<std::uint8_t>& credential_id, std::uint32_t sign_count),
    (credential_id, sign_count), kWrite)

// Passkeys. A user's credentials with their details, oldest first; those made within one second
// in the order they were saved.
CORVANE_STORE_OPERATION(GetPasskeysByUserID, "get_passkeys_by_user_id",
    Result<std::vector<Passkey>>, (std::int64_t user_id), (user_id), kRead)
// kNotFound unless `user_id` holds the credential.
CORVANE_STORE_RULE(RenamePasskey, "rename_passkey", Status,
    (std::int64_t user_id, const std::vector<std::uint8_t>& credential_id, std::string_view name),
    (user_id, credential_id, name))
// kNotFound unless `user_id` holds the credential; with `keep_last`, kConflict when it is the
// user's only one. The count and the delete are one transaction, so two removals at once cannot
// leave the user with none.
CORVANE_STORE_RULE(DeletePasskey, "delete_passkey", Status,
    (std::int64_t user_id, const std::vector<std::uint8_t>& credential_id, bool keep_last),
    (user_id, credential_id, keep_last))
// Sets last_used_at to now; succeeds when no credential matches.
CORVANE_STORE_OPERATION(RecordPasskeyUse, "record_passkey_use", Status,
    (const std::vector<std::uint8_t>& credential_id), (credential_id), kWrite)

// Sign-in links: one per user at most, so a new one replaces the last (used or not).
// `token_hash` is the SHA-256 of the token; the token itself is never stored.
CORVANE_STORE_OPERATION(SetEnrolmentToken, "set_enrolment_token", Status,
    (std::int64_t user_id, std::span<const std::uint8_t> token_hash, std::int64_t expires_at),
    (user_id, token_hash, expires_at), kWrite)
// No row (a wrong or replaced token) is an error of kind kNotFound.
CORVANE_STORE_RULE(GetEnrolmentToken, "get_enrolment_token", Result<EnrolmentToken>,
    (std::span<const std::uint8_t> token_hash), (token_hash))
// Marks the token used and stores the credential, both or neither. The token must still be
// unused, unexpired at `now` (Unix seconds) and the credential's user's; otherwise nothing is
// written and the error is of kind kNotFound. A user at kMaxPasskeysPerUser gets kLimit, and the
// token stays unused.
CORVANE_STORE_RULE(SaveEnrolledCredential, "save_enrolled_credential", Status,
    (std::span<const std::uint8_t> token_hash, std::int64_t now, const Credential& credential),
    (token_hash, now, credential))

// A ceremony's challenge is good for one finish, on whichever process takes it: records
// `challenge_hash` (the SHA-256 of the challenge; the challenge itself is never stored) as spent
// until `expires_at` (Unix seconds, the ceremony's own expiry), and fails with kind kConflict,
// writing nothing, when it was spent before. Of two calls at once with the same hash exactly one
// succeeds. Rows whose expiry has passed by the store's clock go on the way.
CORVANE_STORE_RULE(SpendChallenge, "spend_challenge", Status,
    (std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at),
    (challenge_hash, expires_at))
// What a sign-in writes, in one transaction, so that a sign-in costs one commit: the challenge
// spent (kConflict, writing nothing, when it was spent before), the passkey's sign count and its
// last use. A passkey removed meanwhile is no error.
CORVANE_STORE_RULE(RecordSignIn, "record_sign_in", Status,
    (std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at,
     const std::vector<std::uint8_t>& credential_id, std::uint32_t sign_count),
    (challenge_hash, expires_at, credential_id, sign_count))

// The OpenID Connect provider's keys, codes, tokens and consents. Codes and tokens are kept by
// their SHA-256 only. Times are Unix seconds of the caller's clock, except the prune's.
//
// Signing keys, oldest first.
CORVANE_STORE_OPERATION(ListSigningKeys, "list_signing_keys",
    Result<std::vector<StoredSigningKey>>, (), (), kRead)
// kConflict when a key of the same algorithm (or kid) is stored already: of replicas starting
// together one key is kept, and the others list again.
CORVANE_STORE_OPERATION(AddSigningKey, "add_signing_key", Status, (const StoredSigningKey& key),
    (key), kWrite)
// Stores every member but used_at; kConflict for a hash stored already.
CORVANE_STORE_OPERATION(SaveAuthorizationCode, "save_authorization_code", Status,
    (const AuthorizationCode& code), (code), kWrite)
// No row is an error of kind kNotFound.
CORVANE_STORE_RULE(GetAuthorizationCode, "get_authorization_code", Result<AuthorizationCode>,
    (std::span<const std::uint8_t> code_hash), (code_hash))
// One transaction: the code, unused and unexpired at `now`, is marked used and `tokens` are
// stored, each with its code_hash set to the code's. A code used before fails with kConflict
// and revokes (at `now`) every token issued from it, in the same transaction; an unknown or
// expired one fails with kNotFound, writing nothing. Of two redemptions at once exactly one
// succeeds.
CORVANE_STORE_RULE(RedeemAuthorizationCode, "redeem_authorization_code", Status,
    (std::span<const std::uint8_t> code_hash, std::int64_t now, std::vector<OidcToken> tokens),
    (code_hash, now, std::move(tokens)))
// No row is an error of kind kNotFound.
CORVANE_STORE_RULE(GetOidcToken, "get_oidc_token", Result<OidcToken>,
    (std::span<const std::uint8_t> token_hash), (token_hash))
// One transaction: the refresh token `old_hash`, unrevoked, unrotated and before both its own
// expiry and its family's at `now`, is marked rotated and `tokens` are stored in its family:
// each gets its family and code_hash, and a new refresh token its family_expires_at, so no
// rotation moves the family's end. A token rotated before fails with kConflict and revokes the
// whole family in the same transaction (a reuse); an access, revoked, expired or unknown one
// fails with kNotFound, writing nothing. Of two rotations at once exactly one succeeds.
CORVANE_STORE_RULE(RotateRefreshToken, "rotate_refresh_token", Status,
    (std::span<const std::uint8_t> old_hash, std::int64_t now, std::vector<OidcToken> tokens),
    (old_hash, now, std::move(tokens)))
// Revokes a refresh token with every token of its family, an access token alone (RFC 7009);
// a token revoked before keeps its time. Succeeds when no token matches.
CORVANE_STORE_RULE(RevokeOidcToken, "revoke_oidc_token", Status,
    (std::span<const std::uint8_t> token_hash, std::int64_t now), (token_hash, now))
// Nothing when the user has granted the client nothing.
CORVANE_STORE_OPERATION(GetConsent, "get_consent", Result<std::optional<Consent>>,
    (std::int64_t user_id, std::string_view client_id), (user_id, client_id), kRead)
// Replaces the user's consent for the client.
CORVANE_STORE_OPERATION(SaveConsent, "save_consent", Status, (const Consent& consent),
    (consent), kWrite)
// Drops the codes and tokens whose expiry passed more than kOidcPruneAfterSeconds ago by the
// store's clock, whichever process asks. A refresh token expires for this with its family, so
// a rotated one replayed late is still met as a reuse.
CORVANE_STORE_RULE(PruneOidcCodesAndTokens, "prune_oidc_codes_and_tokens", Status, (), ())

// The queries rules use. Single-row reads answer nothing for no row: the rule names the miss.
CORVANE_STORE_QUERY(Result<std::optional<User>>, FindUser, (std::int64_t id))
CORVANE_STORE_QUERY(Result<std::optional<User>>, FindUserByEmail, (std::string_view email))
// Whether the user exists, its row held until the transaction ends.
CORVANE_STORE_QUERY(Result<bool>, LockUser, (std::int64_t id))
// Whether a row was removed.
CORVANE_STORE_QUERY(Result<bool>, RemoveUser, (std::int64_t id))
// Whether a row was written: none for a user that does not exist.
CORVANE_STORE_QUERY(Result<bool>, Revoke, (std::int64_t user_id, std::int64_t not_before))
// Whether any row was dropped.
CORVANE_STORE_QUERY(Result<bool>, DropRevocations, (std::int64_t older_than_seconds))
// Within a write that changed revocations or groups, so that DataVersion moves with its commit.
CORVANE_STORE_QUERY(Status, BumpDataVersion, ())
CORVANE_STORE_QUERY(Status, ClearUserGroups, (std::int64_t user_id))
CORVANE_STORE_QUERY(Status, AddUserGroup, (std::int64_t user_id, std::string_view group))
// The credentials a user holds; inside a transaction no other add can count until it ends.
CORVANE_STORE_QUERY(Result<std::int64_t>, CountCredentials, (std::int64_t user_id))
CORVANE_STORE_QUERY(Status, InsertCredential, (const Credential& credential))
// The user's passkeys, counted and held until the transaction ends.
CORVANE_STORE_QUERY(Result<PasskeyHolding>, HoldPasskeys,
    (std::int64_t user_id, std::span<const std::uint8_t> credential_id))
CORVANE_STORE_QUERY(Status, RemovePasskey,
    (std::int64_t user_id, std::span<const std::uint8_t> credential_id))
// Whether the user holds the credential (and so it was named).
CORVANE_STORE_QUERY(Result<bool>, NamePasskey,
    (std::int64_t user_id, std::span<const std::uint8_t> credential_id, std::string_view name))
CORVANE_STORE_QUERY(Result<std::optional<EnrolmentToken>>, FindEnrolmentToken,
    (std::span<const std::uint8_t> token_hash))
// Whether the user's token was unused and unexpired at `now`, and is now used.
CORVANE_STORE_QUERY(Result<bool>, UseEnrolmentToken,
    (std::span<const std::uint8_t> token_hash, std::int64_t user_id, std::int64_t now))
// Drops the spends whose expiry has passed by the store's clock.
CORVANE_STORE_QUERY(Status, PruneSpentChallenges, ())
// kConflict when the challenge is spent already.
CORVANE_STORE_QUERY(Status, RecordSpentChallenge,
    (std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at))

// The provider's. Hold reads a row and holds it until the transaction ends.
CORVANE_STORE_QUERY(Result<std::optional<AuthorizationCode>>, FindAuthorizationCode,
    (std::span<const std::uint8_t> code_hash))
CORVANE_STORE_QUERY(Result<std::optional<AuthorizationCode>>, HoldAuthorizationCode,
    (std::span<const std::uint8_t> code_hash))
CORVANE_STORE_QUERY(Status, UseAuthorizationCode,
    (std::span<const std::uint8_t> code_hash, std::int64_t now))
CORVANE_STORE_QUERY(Result<std::optional<OidcToken>>, FindOidcToken,
    (std::span<const std::uint8_t> token_hash))
CORVANE_STORE_QUERY(Result<std::optional<OidcToken>>, HoldOidcToken,
    (std::span<const std::uint8_t> token_hash))
CORVANE_STORE_QUERY(Status, InsertOidcToken, (const OidcToken& token))
CORVANE_STORE_QUERY(Status, MarkTokenRotated,
    (std::span<const std::uint8_t> token_hash, std::int64_t now))
// Each: whether any token not revoked before is revoked now.
CORVANE_STORE_QUERY(Result<bool>, RevokeTokenByHash,
    (std::span<const std::uint8_t> token_hash, std::int64_t now))
CORVANE_STORE_QUERY(Result<bool>, RevokeTokensOfFamily,
    (std::span<const std::uint8_t> family, std::int64_t now))
CORVANE_STORE_QUERY(Result<bool>, RevokeTokensOfCode,
    (std::span<const std::uint8_t> code_hash, std::int64_t now))
// By the store's clock, as the revocation prune counts.
CORVANE_STORE_QUERY(Status, DropAuthorizationCodes, (std::int64_t older_than_seconds))
CORVANE_STORE_QUERY(Status, DropOidcTokens, (std::int64_t older_than_seconds))
// NOLINTEND(misc-definitions-in-headers)
// clang-format on

#undef CORVANE_STORE_OPERATION
#undef CORVANE_STORE_RULE
#undef CORVANE_STORE_QUERY
#undef CORVANE_STORE_DEFAULT
