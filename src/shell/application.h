#pragma once

// The desktop program from start to end: options, one program per user, the
// core's engine and pushes, the start-up window, and a bounded wait for the
// workers at the end.

namespace tavirel::shell {

int RunApplication(int argc, char** argv);

}  // namespace tavirel::shell
