#pragma once
// The command line of one run with only the subcommand its words name: a status bar may run
// `orvik battery --json` every few seconds, and building every subcommand's options each time is
// most of such a run's own work.

#include <memory>
#include <string>

#include "command_line.hpp"

namespace orvik::cli {

// Parses the run's words as the whole command line would, when it parses them at all; null where
// only the whole command line can tell (no subcommand named, or a later word naming another one).
// Help and errors come from the whole one.
std::unique_ptr<Parser> build_parser_for(std::string program_name, int argc, const char* const* argv);

}  // namespace orvik::cli
