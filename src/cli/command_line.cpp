/*
 * Turns the program's arguments into one Command and supplies the texts that answer it. Parsing
 * prints nothing and starts nothing; the caller acts on the returned action. A refusal carries its
 * reason in the command's argument, which RefusalText wraps into a line for the terminal.
 */
#include "cli/command_line.h"

namespace corvane::cli {

// Options match exactly, case included, so "--sign-in-link=ADDRESS" is an unknown argument.
Command ParseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return {Action::kRun, ""};
  const std::string_view first = arguments[0];
  if (first == "--sign-in-link") {
    // The size is tested first, which keeps arguments[1] in bounds. A leading '-' is refused so
    // that "--sign-in-link --help" does not take "--help" for an address.
    if (arguments.size() != 2 || arguments[1].empty() || arguments[1].starts_with('-')) {
      return {Action::kRefuse, "--sign-in-link needs one address"};
    }
    return {Action::kSignInLink, std::string(arguments[1])};
  }
  // Comes after the one option that takes a value. "--version --help" is refused here, with
  // neither winning.
  if (arguments.size() > 1) return {Action::kRefuse, "one argument at most"};
  if (first == "--version" || first == "-V" || first == "-v") return {Action::kVersion, ""};
  if (first == "--help" || first == "-h") return {Action::kHelp, ""};
  if (first == "--check-config") return {Action::kCheckConfig, ""};
  return {Action::kRefuse, "unknown argument " + std::string(first)};
}

// Adjacent literals are joined at compile time, so CORVANE_VERSION must be a string literal; the
// view then stays valid for the whole run.
std::string_view VersionText() { return "corvane " CORVANE_VERSION "\n"; }

std::string_view Version() { return CORVANE_VERSION; }

// The defaults are spelled out by hand, so a default changed elsewhere has to be changed here too.
std::string_view UsageText() {
  return "Usage: corvane [--version | --help | --check-config | --sign-in-link ADDRESS]\n"
         "\n"
         "Without an argument, starts the passkey sign-in service in the current directory:\n"
         "it reads config.yaml there (or the file CONFIG_PATH names), keeps its database at\n"
         "database.path (default corvane.db), serves the front end from ./web/ (or\n"
         "WEB_ROOT) and listens on PORT (default 8080) on every interface (or the one\n"
         "LISTEN_ADDRESS names). Environment variables override the file's settings; the\n"
         "README (or, from the package, man corvane) lists them all.\n"
         "\n"
         "  --version, -V      print the version and exit\n"
         "  --help, -h         print this text and exit\n"
         "  --check-config     read the configuration as the service would, print every error\n"
         "                     and warning, and exit 0 if it would start, 1 if not; opens\n"
         "                     neither the database nor a port\n"
         "  --sign-in-link ADDRESS\n"
         "                     print a one-time sign-in link for the account with that address\n"
         "                     (the administrator's is created when missing), to enrol a new\n"
         "                     passkey after a lost one; works while the service runs\n";
}

std::string RefusalText(const Command& refused) { return "corvane: " + refused.argument + "\n"; }

}  // namespace corvane::cli
