#include "foundation/version_text.h"

namespace tavirel::foundation {

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += " " TAVIREL_VERSION
          "\n"
          "Copyright (C) 2026 Tavirel developers\n"
          "License MIT: the terms are in /usr/share/doc/tavirel/copyright.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace tavirel::foundation
