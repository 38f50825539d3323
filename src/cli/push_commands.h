#pragma once

// `tavirel-cli push …`: the push channels of push.ini.

#include <iosfwd>
#include <string>
#include <vector>

namespace tavirel::cli {

// `args` starts with "push". Throws nothing; usage errors give kExitUsage.
int PushCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                std::istream& in);

extern const char* const kPushUsage;

}  // namespace tavirel::cli
