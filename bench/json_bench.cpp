// Micro-benchmarks of the JSON writer on what the administrator's user list sends.
#include <benchmark/benchmark.h>

#include <string>

#include "database/user.h"
#include "json/writer.h"

namespace corvane::bench {
namespace {

// Times json::Marshal on arrays of 10, 100 and 1000 synthetic users. One benchmark builds the
// array inside the timed loop and the other builds it once beforehand, so the gap between them is
// the cost of making the users and their value tree.
json::Value UserList(int n) {
  json::Array list;
  for (int i = 0; i < n; ++i) {
    database::User user;
    user.ID = i + 1;
    user.Email = "user" + std::to_string(i) + "@example.org";
    // Indexes 0, 3, 6 and so on get a name with a non-ASCII letter, angle brackets and an
    // ampersand, so the writer meets more than plain letters.
    user.DisplayName = i % 3 == 0 ? "Zoë <Ada> & Co" : "User Number " + std::to_string(i);
    user.Approved = i % 2 == 0;
    user.CreatedAt = std::chrono::sys_seconds{std::chrono::seconds{1'766'303'466 + i}};
    list.push_back(database::ToJSON(user));
  }
  return list;
}

// Building the value tree and writing it, as the handler does per request.
void BM_UserListBuildAndMarshal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto text = json::Marshal(UserList(n));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UserListBuildAndMarshal)->Arg(10)->Arg(100)->Arg(1000);

void BM_UserListMarshal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::Value list = UserList(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::Marshal(list);
    // The list never changes, so the last size holds for each iteration.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UserListMarshal)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace corvane::bench
