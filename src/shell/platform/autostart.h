#pragma once

// Starting the program when the user logs in. One implementation per
// platform, chosen by CMake; on Linux an XDG autostart entry.

#include <QString>

namespace tavirel::shell {

// Makes the system start `program` (its full path) at login over `data_dir`
// (made absolute), so that start reads the settings it was switched on with.
// There is one entry: switching on again replaces it. False, with the reason
// in `error`, when the entry could not be written.
bool EnableAutostart(const QString& program, const QString& data_dir, QString* error = nullptr);

// Removes the entry; an entry that is not there counts as removed.
bool DisableAutostart(QString* error = nullptr);

// Where the entry lives (for messages and tests).
QString AutostartEntryPath();

}  // namespace tavirel::shell
