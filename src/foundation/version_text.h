#pragma once

#include <string>
#include <string_view>

namespace tavirel::foundation {

// What `--version` prints, in the form GNU programs use: the program and
// version on the first line, then copyright, licence and warranty.
std::string VersionText(std::string_view program);

}  // namespace tavirel::foundation
