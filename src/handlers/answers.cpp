/*
 * Turns a failed account read into an answer; a missing row is an ordinary outcome, so it isn't
 * logged.
 */
#include "handlers/answers.h"

#include <string>

#include "log/log.h"

namespace corvane::handlers {

Answer AccountReadFailure(const Error& error, std::string_view doing) {
  if (error.kind == ErrorKind::kNotFound) return kUserNotFound;
  log::Structured().Error(std::string(doing) + ": " + error.text());
  return kServiceUnavailable;
}

}  // namespace corvane::handlers
