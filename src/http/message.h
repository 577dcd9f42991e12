// The request and response types that handlers see: plain values, no socket, no Beast.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace corvane::http {

class FileBody;

struct Request {
  std::string method;     // as sent; methods are case-sensitive
  std::string target;     // the request-target exactly as sent
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // after '?', still encoded, without the '?'
  std::string host;       // Host header, or the authority of an absolute-form target
  Headers headers;
  std::string body;
  std::string remote_addr;  // "host:port" of the peer, as the socket reports it
  std::map<std::string, std::string, std::less<>> vars;  // path variables of the matched route

  // The cookie sessions decoded for this request. Only the session store reads or fills it;
  // http does not know its type, and std::any checks it on every access. Mutable because
  // decoding on first use is a cache, not a change to the request.
  mutable std::any session_cache;

  std::string_view Var(std::string_view name) const {
    auto it = vars.find(name);
    return it == vars.end() ? std::string_view{} : std::string_view{it->second};
  }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // A file answer's bytes after `body`, streamed from the file by the server (file_body.h).
  // Shared, not unique, so that handlers need not see the type complete.
  std::shared_ptr<FileBody> file_body;
};

}  // namespace corvane::http
