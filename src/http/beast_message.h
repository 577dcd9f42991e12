// Turning a parsed Beast request into our Request. Included only by the server's own
// translation units; handlers never see Beast.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.h"

namespace corvane::http {

// Fills method, target, decoded path, query, host, headers (Host taken out) and body.
// False for a target that does not parse, several Host fields, or HTTP/1.1 without Host.
bool BuildRequest(boost::beast::http::request<boost::beast::http::string_body>& message,
                  Request& request);

}  // namespace corvane::http
