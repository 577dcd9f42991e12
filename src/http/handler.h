// What the server runs for a request: an answer now, or work for the blocking pool.
#pragma once

#include <functional>
#include <utility>
#include <variant>

#include "http/message.h"

namespace corvane::http {

// Work that may block (SQLite, file I/O). The server runs it off the I/O threads; the
// request it refers to stays alive until the response is written.
struct Deferred {
  std::function<Response()> run;
};

using Outcome = std::variant<Response, Deferred>;

// A route's handler. Endpoints answer with a plain Response; one that decides per request
// whether its answer is quick enough for the I/O thread returns a Deferred for the rest.
using OutcomeFunc = std::function<Outcome(const Request&)>;

// The server's entry point. The request is mutable so layers can attach what they found
// (path variables); handlers themselves see it const.
using Handler = std::function<Outcome(Request&)>;

// The answer itself, running any deferred work right here: for callers that are already off
// the I/O thread, or have none.
inline Response Resolve(Outcome outcome) {
  if (auto* deferred = std::get_if<Deferred>(&outcome)) return deferred->run();
  return std::get<Response>(std::move(outcome));
}

// Applies `finish` to the eventual response, wherever it is produced.
inline Outcome Then(Outcome outcome, std::function<void(Response&)> finish) {
  if (auto* response = std::get_if<Response>(&outcome)) {
    finish(*response);
    return outcome;
  }
  auto run = std::move(std::get<Deferred>(outcome).run);
  return Deferred{[run = std::move(run), finish = std::move(finish)]() {
    Response response = run();
    finish(response);
    return response;
  }};
}

}  // namespace corvane::http
