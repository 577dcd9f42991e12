// The router: path cleaning with 301, routes tried in registration order, path variables
// in braces, and 405 for a known path whose routes all refuse the method.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/message.h"

namespace corvane::http {

// Where a route's handler runs: on the I/O thread, or on the blocking pool because it may
// wait (SQLite busy timeout, file reads).
enum class Execution { kInline, kBlocking };

class Router {
 public:
  // Registers methods + template. "{name}" stands for one non-empty segment without "/";
  // everything else matches literally, letter case included.
  void Handle(std::vector<std::string> methods, std::string_view path_template, HandlerFunc handler,
              Execution execution = Execution::kInline);
  // Matches every path that begins with `prefix`.
  void HandlePrefix(std::vector<std::string> methods, std::string_view prefix, HandlerFunc handler,
                    Execution execution = Execution::kInline);
  // Like HandlePrefix, but the handler chooses its own execution for each request. A name
  // of its own: a lambda returning Response would convert to either function type.
  void HandlePrefixOutcome(std::vector<std::string> methods, std::string_view prefix,
                           OutcomeFunc handler);

  // Routes registered through a group carry its prefix and are tried in place, as a unit.
  class Group {
   public:
    void Handle(std::vector<std::string> methods, std::string_view path_template,
                HandlerFunc handler, Execution execution = Execution::kInline) {
      router_.Handle(std::move(methods), prefix_ + std::string(path_template), std::move(handler),
                     execution);
    }

   private:
    friend class Router;
    Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
    Router& router_;
    std::string prefix_;
  };
  Group PathPrefix(std::string prefix) { return Group(*this, std::move(prefix)); }

  Outcome Serve(Request& request) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the variable's name
    bool variable = false;
  };
  struct Route {
    std::vector<std::string> methods;
    std::vector<Segment> segments;  // empty for prefix routes
    std::string prefix;
    bool is_prefix = false;
    HandlerFunc handler;
    Execution execution = Execution::kInline;
    OutcomeFunc outcome_handler;  // set instead of `handler` by HandlePrefixOutcome
  };

  // With `capture`, binds the route's variables; Serve asks for that only once the same path
  // has matched without it, so no partial binding is ever left behind.
  static bool MatchPath(const Route& route, std::string_view path, Request* capture);

  std::vector<Route> routes_;
};

}  // namespace corvane::http
