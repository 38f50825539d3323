/*
 * Hands the arguments after the program name, with the standard streams, to RunCli and returns its
 * result; a stream found to be a journal stream first gets a JournalPriorities object that lives
 * until main returns.
 */
#include <unistd.h>

#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "cli/service_manager.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Under systemd each line tells the journal its priority.
  std::optional<tavirel::cli::JournalPriorities> out_priorities;
  std::optional<tavirel::cli::JournalPriorities> err_priorities;
  if (tavirel::cli::IsJournalStream(STDOUT_FILENO)) out_priorities.emplace(std::cout);
  if (tavirel::cli::IsJournalStream(STDERR_FILENO)) err_priorities.emplace(std::cerr);
  return tavirel::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                              std::cin);
}
