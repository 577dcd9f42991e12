// What the command line asks for. The service takes its settings from the configuration file
// and the environment, so the only arguments are the two that answer and exit.
#pragma once

#include <span>
#include <string_view>

namespace corvane::cli {

enum class Action {
  kRun,      // no argument: start the service
  kVersion,  // --version: print the version and exit 0
  kHelp,     // --help: print the usage and exit 0
  kRefuse,   // anything else: the usage on standard error, exit 2
};

// `arguments` excludes the program name.
Action ParseCommandLine(std::span<const std::string_view> arguments);

// "corvane 0.1.0\n"
std::string_view VersionText();

// "0.1.0"
std::string_view Version();

// The usage: the arguments, where the settings come from, and where to read more.
std::string_view UsageText();

}  // namespace corvane::cli
