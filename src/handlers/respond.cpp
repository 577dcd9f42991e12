// Bodies are encoded completely before anything is written, so a failed encoding can still
// be answered with a clean 500 and never leaves half a document on the wire.
#include "handlers/respond.h"

#include "json/writer.h"
#include "log/log.h"

namespace corvane::handlers {

void writeJSON(http::Response& response, const json::Value& value) {
  response.headers.Set("Content-Type", "application/json");
  auto encoded = json::Marshal(value);
  if (!encoded) {
    response.headers.Del("Content-Length");
    response.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response.headers.Set("X-Content-Type-Options", "nosniff");
    response.status = 500;
    response.body = "Failed to encode response\n";
    return;
  }
  response.body = std::move(*encoded);
  response.body.push_back('\n');
}

void writeError(http::Response& response, std::string_view message, int status) {
  response.headers.Set("Content-Type", "application/json");
  response.status = status;
  auto encoded = json::Marshal(json::Object{{"error", json::Value(message)}});
  if (!encoded) {
    log::Plain().Print("Failed to encode error response: " + encoded.error().text());
    return;
  }
  response.body = std::move(*encoded);
  response.body.push_back('\n');
}

http::Response Reply(const Answer& answer) {
  http::Response response;
  writeError(response, answer.message, answer.status);
  return response;
}

}  // namespace corvane::handlers
