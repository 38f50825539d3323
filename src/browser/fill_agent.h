#pragma once

// The form-fill agent: a script that, run in a page, connects to the form-fill
// server at ws://127.0.0.1:<port>/echo, introduces itself with `identifier`
// and runs the scripts the server sends, answering each with its value.

#include <QString>

namespace tavirel::browser {

// The agent's script for `port` and `identifier`; "" for a port outside
// 1..65535. The server is always on 127.0.0.1.
QString FillAgentScript(int port, const QString& identifier);

}  // namespace tavirel::browser
