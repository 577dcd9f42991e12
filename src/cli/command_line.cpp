/*
 * Turns the arguments into one Action and supplies the fixed texts that answer them; printing,
 * exiting and starting the service are left to the caller.
 */
#include "cli/command_line.h"

namespace corvane::cli {

Action ParseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return Action::kRun;
  // Refused before any argument is looked at, so even "--version --help" gives kRefuse.
  if (arguments.size() > 1) return Action::kRefuse;
  if (arguments[0] == "--version") return Action::kVersion;
  if (arguments[0] == "--help" || arguments[0] == "-h") return Action::kHelp;
  return Action::kRefuse;
}

// Adjacent literals are joined at compile time, so CORVANE_VERSION must be a quoted string
// literal. The view points at static storage and stays valid.
std::string_view VersionText() { return "corvane " CORVANE_VERSION "\n"; }

std::string_view Version() { return CORVANE_VERSION; }

std::string_view UsageText() {
  return "Usage: corvane [--version | --help]\n"
         "\n"
         "Without an argument, starts the passkey sign-in service in the current directory:\n"
         "it reads config.yaml there (or the file CONFIG_PATH names), keeps its database at\n"
         "database.path (default corvane.db), serves the front end from ./web/ (or\n"
         "WEB_ROOT) and listens on PORT (default 8080) on every interface (or the one\n"
         "LISTEN_ADDRESS names). Environment variables override the file's settings; the\n"
         "README (or, from the package, man corvane) lists them all.\n"
         "\n"
         "  --version  print the version and exit\n"
         "  --help     print this text and exit\n";
}

}  // namespace corvane::cli
