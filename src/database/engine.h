// What every engine behind the store offers: its queries (queries.h), run on one of its
// connections in one of a few units of work, each with the engine's own transaction semantics.
// The rules above (rules.h) and DB's forwarding are written once over this.
#pragma once

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "database/queries.h"
#include "database/user.h"

namespace corvane::database {

// An existing schema moved forward at start: its version before and after.
struct SchemaMigration {
  int from;
  int to;
  bool operator==(const SchemaMigration&) const = default;
};

// Which write of CreateUserWithCredential failed, and how.
struct EnrolmentFailure {
  enum class Step { kUser, kCredential };
  Step step;
  Error error;

  static std::unexpected<EnrolmentFailure> At(Step step, Error error) {
    return std::unexpected(EnrolmentFailure{step, std::move(error)});
  }
};
using EnrolmentResult = std::expected<User, EnrolmentFailure>;

// How a piece of work runs on an engine. Where two engines differ, each keeps what it needs:
// SQLite serialises writers on the file, PostgreSQL locks rows.
enum class Unit {
  // Statements that change nothing, in autocommit; PostgreSQL tries once more on a new session
  // when the first was lost.
  kRead,
  // Autocommit, run once: a write whose session was lost is reported, never repeated.
  kWrite,
  // DataVersion's read: on SQLite a connection of its own that never writes (the version it
  // reports counts only other connections' commits); on PostgreSQL as kRead.
  kWatch,
  // Statements that need no isolation from one another: one commit on SQLite (its write
  // transaction), each in autocommit on PostgreSQL.
  kBatch,
  // A write that changes what the access refresher reads: as it comes on SQLite, whose version
  // moves with any commit; one transaction on PostgreSQL, for the version's bump with it.
  kPublish,
  // One transaction: BEGIN IMMEDIATE on SQLite, which holds the file's write lock before
  // anything is read; on PostgreSQL the row locks its queries take.
  kTransaction,
};

// A borrowed callable run with the connection's queries: no allocation, valid for one call.
class Work {
 public:
  template <typename F>
    requires std::is_invocable_r_v<Status, F&, Queries&>
  explicit Work(F& work)
      : work_(&work),
        call_([](void* w, Queries& queries) -> Status { return (*static_cast<F*>(w))(queries); }) {}

  Status operator()(Queries& queries) const { return call_(work_, queries); }

 private:
  void* work_;
  Status (*call_)(void*, Queries&);
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Nothing when the schema was new or already current.
  virtual std::optional<SchemaMigration> Migrated() const = 0;
  virtual Status Close() = 0;

  // `work`'s failure, or that of leasing, beginning or committing, unchanged; a transaction
  // is rolled back on any of them. Safe from any number of threads at once.
  virtual Status Run(Unit unit, Work work) const = 0;
};

// `work` returns any Result (or Status); what it returned comes back, or the engine's failure.
template <typename F>
std::invoke_result_t<F&, Queries&> Run(const Engine& engine, Unit unit, F&& work) {
  using Outcome = std::invoke_result_t<F&, Queries&>;
  std::optional<Outcome> outcome;
  auto step = [&](Queries& queries) -> Status {
    outcome.emplace(work(queries));
    if (*outcome) return {};
    return std::unexpected(outcome->error());
  };
  if (Status done = engine.Run(unit, Work(step)); !done) {
    return Outcome(std::unexpect, std::move(done.error()));
  }
  return std::move(*outcome);
}

}  // namespace corvane::database
