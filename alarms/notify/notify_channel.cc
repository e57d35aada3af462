/*
 * Reads the notify section of the settings into NotifyChannel values. ReadNotifyChannels walks its
 * tables in file order and hands each to a ChannelReader, which reads 'kind' first because it
 * decides which other keys are allowed, checks each key, then checks the keys that kind requires.
 * Every error throws NotifySettingsError with the file and, when known, the line, so the first bad
 * key stops the whole read. UrlHost and IsLoopbackUrl take a URL's host, used both to check an
 * address and to pick the STARTTLS default.
 */
#include "alarms/notify/notify_channel.h"

#include <algorithm>
#include <utility>

#include "alarms/notify/notify_text.h"
#include "platform/toml_entries.h"

namespace grd {
namespace {

using Entry = TomlEntry;

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps, so a prefix longer than the text gives false instead of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// The host part of scheme://[user@]host[:port]/..., lower case.
std::string UrlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user part, so an '@' inside that part is skipped.
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  // Inside brackets the colons of an IPv6 address are not taken for a port; with no ']' the rest
  // after '[' is the host.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    host = std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  // Lowers ASCII letters only, whatever the locale.
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return host;
}

// Reads one channel's table. table_ is "notify.<name>" for messages; file_ is a view, so the file
// name must outlive the reader, which ReadNotifyChannel keeps to one Read call.
class ChannelReader {
 public:
  ChannelReader(std::string name, std::string_view file)
      : name_(std::move(name)), file_(file), table_("notify." + name_) {}

  NotifyChannel Read(const toml::table& table) {
    NotifyChannel channel;
    channel.name = name_;
    const toml::node* kind = table.get("kind");
    // Missing 'kind' is reported at the table's own line.
    if (!kind) Fail(LineOf(table.source()), "missing key 'kind' in [" + table_ + "]");
    channel.kind = Kind(*kind);
    bool starttlsSet = false;
    bool hasUrl = false;
    // File order makes the first error reported the earliest one in the file.
    for (const Entry& entry : InFileOrder(table)) {
      const std::string_view key = entry.key->str();
      const toml::node& node = *entry.node;
      if (key == "kind") continue;
      if (key == "priorities") {
        channel.priorities = Priorities(node);
      } else if (key == "delay") {
        // The delay may be 0 and goes up to 604800, seven days; min_interval and timeout start at
        // 1.
        channel.delaySeconds = Seconds(node, key, 0, 7 * 86400);
      } else if (key == "min_interval") {
        channel.minIntervalSeconds = Seconds(node, key, 1, 86400);
      } else if (key == "timeout") {
        channel.timeoutSeconds = Seconds(node, key, 1, 600);
      } else if (key == "url") {
        channel.url = Url(node, channel.kind);
        hasUrl = true;
      } else if (channel.kind == NotifyKind::kEmail && key == "starttls") {
        channel.starttls = Boolean(node, key);
        starttlsSet = true;
      } else if (channel.kind == NotifyKind::kEmail && key == "from") {
        channel.from = Address(node, key);
      } else if (channel.kind == NotifyKind::kEmail && key == "to") {
        for (const toml::node& item : Array(node, key)) channel.to.push_back(Address(item, key));
        // An explicit empty list fails here at its own line; a missing key fails after the loop.
        if (channel.to.empty()) BadValue(node, key, "[]", "at least one address");
      } else if (channel.kind == NotifyKind::kEmail && key == "user") {
        channel.user = NonEmptyString(node, key);
      } else if (channel.kind == NotifyKind::kEmail && key == "password_file") {
        channel.passwordFile = NonEmptyString(node, key);
      } else if (channel.kind == NotifyKind::kWebhook && key == "headers") {
        for (const toml::node& item : Array(node, key)) channel.headers.push_back(Header(item));
      } else if (channel.kind == NotifyKind::kWebhook && key == "header_file") {
        channel.headerFile = NonEmptyString(node, key);
      } else {
        Fail(LineOf(entry.key->source()),
             "unknown key " + Quoted(key) + " in [" + table_ + "] (a channel of kind " +
                 Quoted(channel.kind == NotifyKind::kEmail ? "email" : "webhook") + ")");
      }
    }
    // Missing keys have no line of their own, so the table's line is given.
    const int line = LineOf(table.source());
    if (!hasUrl) Fail(line, "missing key 'url' in [" + table_ + "]");
    if (channel.kind == NotifyKind::kEmail) {
      if (channel.from.empty()) Fail(line, "missing key 'from' in [" + table_ + "]");
      if (channel.to.empty()) Fail(line, "missing key 'to' in [" + table_ + "]");
      // A user without password_file is allowed; the reverse is not.
      if (!channel.passwordFile.empty() && channel.user.empty()) {
        Fail(line, "'password_file' needs 'user' in [" + table_ + "]");
      }
      // A mail server on this machine may speak plain SMTP; any other must upgrade.
      if (!starttlsSet) channel.starttls = !IsLoopbackUrl(channel.url);
    }
    return channel;
  }

 private:
  // [[noreturn]] lets the value readers end on Fail or BadValue without a return.
  [[noreturn]] void Fail(int line, const std::string& cause) const {
    throw NotifySettingsError(std::string(file_), line, cause);
  }

  [[noreturn]] void BadValue(const toml::node& node, std::string_view key, std::string_view value,
                             std::string_view expected) const {
    Fail(LineOf(node.source()), "bad value " + Quoted(value) + " for " + Quoted(key) + " in [" +
                                    table_ + "]: expected " + std::string(expected));
  }

  std::string String(const toml::node& node, std::string_view key) const {
    const toml::value<std::string>* value = node.as_string();
    if (!value) Fail(LineOf(node.source()), Quoted(key) + " must be a string");
    return value->get();
  }

  std::string NonEmptyString(const toml::node& node, std::string_view key) const {
    std::string value = String(node, key);
    if (value.empty()) BadValue(node, key, value, "a text that is not empty");
    return value;
  }

  bool Boolean(const toml::node& node, std::string_view key) const {
    const toml::value<bool>* value = node.as_boolean();
    if (!value) Fail(LineOf(node.source()), Quoted(key) + " must be true or false");
    return value->get();
  }

  const toml::array& Array(const toml::node& node, std::string_view key) const {
    const toml::array* array = node.as_array();
    if (!array) Fail(LineOf(node.source()), Quoted(key) + " must be a list");
    return *array;
  }

  NotifyKind Kind(const toml::node& node) const {
    const std::string value = String(node, "kind");
    if (value == "email") return NotifyKind::kEmail;
    if (value == "webhook") return NotifyKind::kWebhook;
    BadValue(node, "kind", value, "'email' or 'webhook'");
  }

  std::set<AlarmPriority> Priorities(const toml::node& node) const {
    std::set<AlarmPriority> priorities;
    for (const toml::node& item : Array(node, "priorities")) {
      const std::string value = String(item, "priorities");
      const std::optional<AlarmPriority> priority = AlarmPriorityFromName(value);
      if (!priority) BadValue(item, "priorities", value, "'low', 'medium', 'high' or 'urgent'");
      // Repeated priorities collapse in the set, which is empty only when the list is.
      priorities.insert(*priority);
    }
    if (priorities.empty()) BadValue(node, "priorities", "[]", "at least one priority");
    return priorities;
  }

  int Seconds(const toml::node& node, std::string_view key, int low, int high) const {
    const toml::value<int64_t>* value = node.as_integer();
    if (!value) Fail(LineOf(node.source()), Quoted(key) + " must be a whole number of seconds");
    // The range is checked on the 64-bit value, so the cast to int below cannot truncate.
    if (value->get() < low || value->get() > high) {
      BadValue(node, key, std::to_string(value->get()),
               "seconds from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value->get());
  }

  std::string Url(const toml::node& node, NotifyKind kind) const {
    const std::string value = String(node, "url");
    const bool email = kind == NotifyKind::kEmail;
    const bool schemeOk = email ? StartsWith(value, "smtp://") || StartsWith(value, "smtps://")
                                : StartsWith(value, "http://") || StartsWith(value, "https://");
    // Refused: a scheme of the other kind, an empty host, or any space, tab or line break.
    if (!schemeOk || UrlHost(value).empty() || value.find_first_of(" \t\r\n") != value.npos) {
      BadValue(node, "url", value,
               email ? "an smtp:// or smtps:// address" : "an http:// or https:// address");
    }
    // A password in the address would end up wherever the address is shown.
    const size_t start = value.find("://") + 3;
    const std::string_view authority =
        std::string_view(value).substr(start, value.find_first_of("/?#", start) - start);
    // Only the part before the path counts; an '@' in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) {
      Fail(LineOf(node.source()), "'url' in [" + table_ +
                                      "] must not hold a user or password: use 'user' and "
                                      "'password_file' (or 'header_file')");
    }
    return value;
  }

  std::string Address(const toml::node& node, std::string_view key) const {
    const std::string value = String(node, key);
    const size_t at = value.find('@');
    // The first '@' must be neither the first nor the last character, and none of these characters
    // may appear.
    if (at == std::string::npos || at == 0 || at + 1 == value.size() ||
        value.find_first_of(" \t\r\n<>,;\"") != std::string::npos) {
      BadValue(node, key, value, "a mail address such as 'duty@example.org'");
    }
    return value;
  }

  std::string Header(const toml::node& node) const {
    const std::string value = String(node, "headers");
    const size_t colon = value.find(':');
    // The colon must come after a name with no space or tab, and no line break may appear
    // anywhere. E.g. "X-Source: grd-hub" passes; "X Source: a" and ": a" fail.
    if (colon == std::string::npos || colon == 0 ||
        value.find_first_of("\r\n") != std::string::npos ||
        value.substr(0, colon).find_first_of(" \t") != std::string::npos) {
      BadValue(node, "headers", value, "a header line such as 'X-Source: grd-hub'");
    }
    return value;
  }

  std::string name_;
  std::string_view file_;
  std::string table_;
};

std::string ComposeMessage(const std::string& file, int line, const std::string& cause) {
  if (line > 0) return file + ":" + std::to_string(line) + ": " + cause;
  return file + ": " + cause;
}

}  // namespace

NotifySettingsError::NotifySettingsError(std::string file, int line, const std::string& cause)
    : std::runtime_error(ComposeMessage(file, line, cause)), file_(std::move(file)), line_(line) {}

NotifyChannel ReadNotifyChannel(std::string name, const toml::table& table, std::string_view file) {
  return ChannelReader(std::move(name), file).Read(table);
}

std::vector<NotifyChannel> ReadNotifyChannels(const toml::table& notify, std::string_view file) {
  std::vector<NotifyChannel> channels;
  // Channels come back in file order; the first entry that is not a table, or the first bad
  // channel, throws and no channel is returned.
  for (const Entry& entry : InFileOrder(notify)) {
    const std::string name(entry.key->str());
    const toml::table* table = entry.node->as_table();
    if (!table) {
      throw NotifySettingsError(std::string(file), LineOf(entry.node->source()),
                                "'notify." + name + "' must be a table (one channel)");
    }
    channels.push_back(ReadNotifyChannel(name, *table, file));
  }
  return channels;
}

bool IsLoopbackUrl(std::string_view url) {
  const std::string host = UrlHost(url);
  return host == "localhost" || host == "::1" || StartsWith(host, "127.");
}

}  // namespace grd
