/*
 * Implements the push subcommands: PushCommand picks a handler by args[1], and each handler opens
 * the channel store in the data directory, checks names and fields against the kind's field list,
 * and writes through the store. Helpers report misuse by throwing PushUsageError, which only
 * PushCommand catches, so any of them can stop a command at once with kExitUsage; a failed write
 * returns kExitFailure instead. Secret fields never come from the argument list: ReadLine takes
 * them from stdin, with echo turned off when a person is typing.
 */
#include "cli/push_commands.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "checkin/engine.h"
#include "cli/cli.h"
#include "cli/cli_output.h"
#include "foundation/settings.h"
#include "notify/channel_store.h"
#include "notify/channel_url.h"
#include "notify/push_router.h"
#include "notify/serverchan.h"

namespace tavirel::cli {

// Printed whole as the error message whenever the arguments fit no subcommand.
const char* const kPushUsage =
    "usage: push list\n"
    "       push add KIND NAME [FIELD=VALUE…]   (secret fields are read from stdin)\n"
    "       push add url NAME                   (the channel's URL read from stdin)\n"
    "       push set NAME FIELD [VALUE]         (a secret field's value read from stdin)\n"
    "       push on|off|remove NAME\n"
    "       push test [NAME]\n"
    "       push when [every|needed]";

namespace {

// Thrown by the handlers and helpers below and caught only in PushCommand, which prints the
// message and returns kExitUsage.
struct PushUsageError {
  std::string message;
};

// Each handler builds its own store for the channel file under the data directory.
notify::ChannelStore Store() {
  return notify::ChannelStore(notify::ChannelFilePath(foundation::DataDirectory()));
}

// True only when the stream is std::cin itself and stdin is a terminal, so any other stream gets
// no prompt and no terminal changes.
bool Interactive(const std::istream& in) { return &in == &std::cin && ::isatty(STDIN_FILENO); }

// Keeps what is typed off the screen while it lives.
class NoEcho {
 public:
  // active_ is set only when hiding was asked for and tcgetattr succeeded, so the destructor
  // restores only settings that were really saved; TCSAFLUSH also discards input typed before the
  // change.
  explicit NoEcho(bool active) {
    active_ = active && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Puts back the settings saved by the constructor, including echo.
  ~NoEcho() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

 private:
  // The terminal settings before echo was cleared; read only when active_ is true.
  termios saved_{};
  // Whether this object changed the terminal and so must restore it.
  bool active_ = false;
};

// One line of stdin without its line break; a prompt on stderr when a person types it.
std::string ReadLine(std::istream& in, std::ostream& err, std::string_view prompt, bool secret) {
  const bool interactive = Interactive(in);
  if (interactive) err << prompt << ": " << std::flush;
  std::string line;
  {
    // The scope ends right after the read, so echo is back before anything else is written to err.
    const NoEcho quiet(interactive && secret);
    std::getline(in, line);
  }
  // The Enter key was not echoed, so a line break is written to move the cursor off the prompt
  // line.
  if (interactive && secret) err << '\n';
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// Linear search of the channel kind's field list; nullptr means the key is not a field of that
// kind.
const notify::FieldInfo* FieldOf(const notify::Channel& channel, std::string_view key) {
  for (const notify::FieldInfo& field : notify::InfoOf(channel.kind).fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Comma-joined keys, e.g. "a, b", for error messages; empty when the kind has no fields.
std::string KnownFields(const notify::Channel& channel) {
  std::string known;
  for (const notify::FieldInfo& field : notify::InfoOf(channel.kind).fields) {
    known.append(known.empty() ? "" : ", ").append(field.key);
  }
  return known;
}

std::string KnownKinds() {
  std::string known;
  for (const notify::KindInfo& kind : notify::Kinds()) {
    known.append(known.empty() ? "" : ", ").append(kind.id);
  }
  return known;
}

// Throws a usage error for an unknown name, so callers can rely on getting a channel copy back.
notify::Channel Existing(const notify::ChannelStore& store, const std::string& name) {
  std::optional<notify::Channel> channel = store.Find(name);
  if (!channel) throw PushUsageError{"no push channel named '" + name + "' (see: push list)"};
  return *channel;
}

// On a failed Save prints the file path and returns kExitFailure; on success prints "NAME: what"
// to out.
int Saved(notify::ChannelStore& store, const notify::Channel& channel, std::ostream& out,
          std::ostream& err, std::string_view what) {
  if (!store.Save(channel)) {
    err << "tavirel-cli: cannot write " << store.Path().string() << '\n';
    return kExitFailure;
  }
  out << channel.name << ": " << what << '\n';
  return kExitOk;
}

// Problems reported by Load go to err, but the channels that did load are still listed and the
// exit code is always kExitOk.
int List(std::ostream& out, std::ostream& err) {
  std::vector<std::string> problems;
  const std::vector<notify::Channel> channels = Store().Load(&problems);
  for (const std::string& problem : problems) err << "tavirel-cli: " << problem << '\n';
  // Both widths start at 4 so the "NAME" and "KIND" headers fit even with no channels or short
  // names.
  std::size_t name_width = 4;
  std::size_t kind_width = 4;
  for (const notify::Channel& channel : channels) {
    name_width = std::max(name_width, DisplayWidth(channel.name));
    kind_width = std::max(kind_width, notify::InfoOf(channel.kind).id.size());
  }
  out << PadColumn("NAME", name_width) << PadColumn("KIND", kind_width) << PadColumn("ON", 3)
      << "URL\n";
  for (const notify::Channel& channel : channels) {
    out << PadColumn(channel.name, name_width)
        << PadColumn(notify::InfoOf(channel.kind).id, kind_width)
        << PadColumn(channel.enabled ? "on" : "off", 3) << notify::ChannelUrl(channel, true)
        << '\n';
  }
  return kExitOk;
}

// The name is checked for form and uniqueness before anything is read from stdin, so a bad name
// never costs the user a secret typed in vain.
int Add(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::istream& in) {
  if (args.size() < 4) throw PushUsageError{kPushUsage};
  const std::string& kind_id = args[2];
  const std::string& name = args[3];
  notify::ChannelStore store = Store();
  if (!notify::UsableChannelName(name)) {
    throw PushUsageError{
        "a channel name must not be empty, hold ']' or ',' or start or end "
        "with a blank"};
  }
  if (store.Find(name)) throw PushUsageError{"a push channel named '" + name + "' exists already"};

  notify::Channel channel;
  // "url" is not a channel kind: the whole channel, secrets included, comes from one URL read as a
  // hidden line.
  if (kind_id == "url") {
    if (args.size() != 4) throw PushUsageError{"push add url NAME reads the URL from stdin"};
    std::string error;
    const std::optional<notify::Channel> parsed =
        notify::ChannelFromUrl(ReadLine(in, err, "URL", true), name, error);
    if (!parsed) {
      err << "tavirel-cli: " << error << '\n';
      return kExitFailure;
    }
    channel = *parsed;
  } else {
    const notify::KindInfo* kind = notify::FindKind(kind_id);
    if (kind == nullptr) {
      throw PushUsageError{"unknown channel kind '" + kind_id + "' (known: " + KnownKinds() +
                           ", or url)"};
    }
    channel.name = name;
    channel.kind = kind->kind;
    // Each argument is split at its first '=': "k=a=b" gives key "k" and value "a=b"; without '='
    // the whole argument becomes the key and eq stays npos.
    for (std::size_t i = 4; i < args.size(); ++i) {
      const std::size_t eq = args[i].find('=');
      const std::string key = args[i].substr(0, eq);
      const notify::FieldInfo* field = FieldOf(channel, key);
      // The npos test comes first in meaning: an argument without '=' is rejected even if its
      // whole text names a field.
      if (eq == std::string::npos || field == nullptr) {
        throw PushUsageError{"'" + args[i] + "' is not FIELD=VALUE with a field of " +
                             std::string(kind->id) + " (" + KnownFields(channel) + ")"};
      }
      if (field->secret) {
        throw PushUsageError{"'" + key + "' is a secret: it is read from stdin, never taken " +
                             "from the command line"};
      }
      channel.fields[key] = args[i].substr(eq + 1);
    }
    // Every secret field of the kind is asked for, in the kind's order; an empty answer leaves the
    // field unset so MissingField can report it if it is required.
    for (const notify::FieldInfo& field : kind->fields) {
      if (!field.secret) continue;
      const std::string value = ReadLine(in, err, field.label, true);
      if (!value.empty()) channel.fields[std::string(field.key)] = value;
    }
  }
  // MissingField returns the key of a required field with no value, or empty when nothing is
  // missing; the channel is saved only in that case.
  if (const std::string missing = notify::MissingField(channel); !missing.empty()) {
    err << "tavirel-cli: " << notify::InfoOf(channel.kind).id << " needs the field '" << missing
        << "'\n";
    return kExitFailure;
  }
  return Saved(store, channel, out, err, "added");
}

// Takes four arguments for a secret field (value from stdin) and five for a plain one (value from
// the command line); any other shape is a usage error.
int Set(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::istream& in) {
  if (args.size() < 4 || args.size() > 5) throw PushUsageError{kPushUsage};
  notify::ChannelStore store = Store();
  notify::Channel channel = Existing(store, args[2]);
  const std::string& key = args[3];
  const notify::FieldInfo* field = FieldOf(channel, key);
  if (field == nullptr) {
    throw PushUsageError{"'" + key + "' is not a field of " +
                         std::string(notify::InfoOf(channel.kind).id) + " (" +
                         KnownFields(channel) + ")"};
  }
  if (field->secret && args.size() == 5) {
    throw PushUsageError{"'" + key +
                         "' is a secret: it is read from stdin, never taken from "
                         "the command line"};
  }
  if (!field->secret && args.size() != 5) throw PushUsageError{"push set NAME FIELD VALUE"};
  // A secret may be read back empty; it is stored as empty and the MissingField check below then
  // decides whether that is acceptable.
  channel.fields[key] = field->secret ? ReadLine(in, err, field->label, true) : args[4];
  if (const std::string missing = notify::MissingField(channel); !missing.empty()) {
    err << "tavirel-cli: " << notify::InfoOf(channel.kind).id << " needs the field '" << missing
        << "'\n";
    return kExitFailure;
  }
  return Saved(store, channel, out, err, key + " set");
}

// With a name, tests only that channel, even while it is off; without one, tests every enabled
// channel and fails if none is on.
int Test(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() > 3) throw PushUsageError{kPushUsage};
  const notify::PushEnvironment environment =
      checkin::PushEnvironmentFor(foundation::DataDirectory());
  std::vector<notify::Channel> channels;
  if (args.size() == 3) {
    channels.push_back(Existing(Store(), args[2]));
    channels.back().enabled = true;  // a named channel is tested even while it is off
  } else {
    channels = Store().Load();
    std::erase_if(channels, [](const notify::Channel& channel) { return !channel.enabled; });
    if (channels.empty()) {
      err << "tavirel-cli: no push channel is on (see: push list)\n";
      return kExitFailure;
    }
  }
  const notify::Notifier notifier(environment);
  // Becomes false at the first undelivered result, so the exit code is kExitOk only when every
  // tested channel delivered.
  bool all = true;
  const std::vector<notify::ChannelResult> results = notify::SendAtOnce(
      channels, [&](const notify::Channel& channel) { return notifier.TestChannel(channel); });
  for (const notify::ChannelResult& result : results) {
    all = all && result.delivery.delivered;
    (result.delivery.delivered ? out : err) << notify::ResultLine(result) << '\n';
  }
  return all ? kExitOk : kExitFailure;
}

// "push when" prints the current setting; "push when every|needed" stores a new one.
int When(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  notify::ChannelStore store = Store();
  if (args.size() == 2) {
    out << (store.When() == notify::PushWhen::kEveryRun ? "every" : "needed") << '\n';
    return kExitOk;
  }
  if (args.size() != 3 || (args[2] != "every" && args[2] != "needed")) {
    throw PushUsageError{"usage: push when [every|needed]"};
  }
  if (!store.SetWhen(args[2] == "every" ? notify::PushWhen::kEveryRun
                                        : notify::PushWhen::kWhenNeeded)) {
    err << "tavirel-cli: cannot write " << store.Path().string() << '\n';
    return kExitFailure;
  }
  out << (args[2] == "every" ? "the summary is pushed after every run\n"
                             : "the summary is pushed only when a service failed or a cookie "
                               "expired\n");
  return kExitOk;
}

}  // namespace

// list, on, off and remove need an exact argument count here; add, set, test and when check their
// own counts and throw on a mismatch.
int PushCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                std::istream& in) {
  try {
    const std::string action = args.size() >= 2 ? args[1] : "";
    if (action == "list" && args.size() == 2) return List(out, err);
    if (action == "add") return Add(args, out, err, in);
    if (action == "set") return Set(args, out, err, in);
    if (action == "test") return Test(args, out, err);
    if (action == "when") return When(args, out, err);
    if ((action == "on" || action == "off") && args.size() == 3) {
      notify::ChannelStore store = Store();
      notify::Channel channel = Existing(store, args[2]);
      channel.enabled = action == "on";
      return Saved(store, channel, out, err, action);
    }
    if (action == "remove" && args.size() == 3) {
      notify::ChannelStore store = Store();
      // Called only for its throw, so an unknown name gives a usage error before Remove is tried.
      Existing(store, args[2]);
      if (!store.Remove(args[2])) {
        err << "tavirel-cli: cannot write " << store.Path().string() << '\n';
        return kExitFailure;
      }
      out << args[2] << ": removed\n";
      return kExitOk;
    }
    // Reached for a missing or unknown action and for list, on, off or remove with the wrong
    // number of arguments.
    throw PushUsageError{kPushUsage};
  } catch (const PushUsageError& error) {
    err << "tavirel-cli: " << error.message << "\nTry 'tavirel-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace tavirel::cli
