// What the command line asks for. The service takes its settings from the configuration file
// and the environment, so the arguments only answer, check or repair, and exit.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane::cli {

enum class Action {
  kRun,          // no argument: start the service
  kVersion,      // --version, -V, -v: print the version and exit 0
  kHelp,         // --help, -h: print the usage and exit 0
  kCheckConfig,  // --check-config: judge the configuration, exit 0 or 1
  kSignInLink,   // --sign-in-link ADDRESS: print a one-time sign-in link for the account
  kRefuse,       // anything else: the refusal and the usage on standard error, exit 2
};

struct Command {
  Action action = Action::kRun;
  std::string argument;  // kSignInLink: the address; kRefuse: what was refused
};

// `arguments` excludes the program name.
Command ParseCommandLine(std::span<const std::string_view> arguments);

// "corvane 0.1.0\n"
std::string_view VersionText();

// "0.1.0"
std::string_view Version();

// The usage: the arguments, where the settings come from, and where to read more.
std::string_view UsageText();

// "corvane: unknown argument --bogus\n", and the like, for a refused command line.
std::string RefusalText(const Command& refused);

}  // namespace corvane::cli
