// The store over the PostgreSQL engine on a fresh database of its own, for the engine's tests.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include "database/db.h"
#include "database/postgres/store.h"
#include "postgres_test.h"

namespace corvane::database::postgres::testing {

class StoreTest : public PostgresTest {
 protected:
  StoreTest() {
    auto store = PostgresStore::New(url_.text());
    if (!store) throw std::runtime_error(store.error().text());
    store_ = DB::Over(std::move(*store));
  }

  User Create(std::string_view email, bool approved = false) {
    auto user = store_->CreateUserWithApproval(email, "Someone", approved);
    if (!user) throw std::runtime_error(user.error().text());
    return *user;
  }

  std::unique_ptr<DB> store_;
};

}  // namespace corvane::database::postgres::testing
