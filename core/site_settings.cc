/*
 * Reads a TOML site file into SiteSettings, checking each value's type, form and range, and fails
 * with a SiteFileError whose message names the file and, where known, the line. LoadSiteFile reads
 * the bytes, ParseSiteText parses them with toml++ and hands the root table to SiteReader, whose
 * Read walks the top-level keys in file order and passes each table to its own reader; relative
 * paths are resolved against the site file's folder. Read also records every key the file names in
 * SiteSettings::named. ReloadRefusal compares those names with SameSetting to refuse a reload that
 * would quietly send a setting back to its default. ChartPath, MirrorSource and LiveMap derive
 * values from the settings once they are read.
 */
#include "core/site_settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "alarms/notify/notify_channel.h"
#include "platform/code_page.h"
#include "platform/normal_file.h"
#include "platform/toml_entries.h"
#include "web/static_server.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// Only the 52 ASCII letters count; bytes above 0x7F and digits do not, whatever the locale.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lowers only 'A' to 'Z' and returns every other byte unchanged, so the result does not depend on
// the locale the way std::tolower does.
char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix cannot start with it, and this check also keeps text[i] within
  // bounds in the loop.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerLetter(text[i]) != prefix[i]) return false;
  }
  return true;
}

using Entry = TomlEntry;

// The cause of an error whose message is "<file>:<line>: <cause>" (or "<file>: <cause>").
std::string Cause(const std::string& message, const std::string& file, int line) {
  const std::string prefix = line > 0 ? file + ":" + std::to_string(line) + ": " : file + ": ";
  // rfind with position 0 only tests for a prefix; a message without the expected prefix is
  // returned whole rather than cut.
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// Reads the checked values of one parsed site file into SiteSettings.
class SiteReader {
 public:
  // `file` is the name used in every error message, and `baseFolder` is the folder that relative
  // drive, password and header paths are joined to.
  SiteReader(std::string file, fs::path baseFolder)
      : file_(std::move(file)), baseFolder_(std::move(baseFolder)) {}

  // Keys are read in file order, so when a file has several faults the first one in the file is
  // the one reported; each helper throws on its first fault, so reading stops there.
  SiteSettings Read(const toml::table& root) {
    SiteSettings site;
    // Names are kept one table deep: "public_url", "web.listen", "maps.main" and
    // "alarms.late_after". An array such as [[feeds]] gives only "feeds". These are the forms
    // SameSetting accepts.
    for (auto&& [key, node] : root) {
      if (const toml::table* table = node.as_table()) {
        for (auto&& [item, value] : *table) {
          site.named.insert(std::string(key.str()) + "." + std::string(item.str()));
        }
      } else {
        site.named.insert(std::string(key.str()));
      }
    }
    // Every top-level key must be one of those handled here; anything else ends in UnknownKey,
    // with no table named in the message.
    for (const Entry& entry : InFileOrder(root)) {
      const toml::key& key = *entry.key;
      const toml::node& node = *entry.node;
      const std::string_view name = key.str();
      if (name == "app_folder") {
        site.appFolder = WindowsFolder(node, name);
      } else if (name == "work_dir") {
        site.workDir = WindowsFolder(node, name);
      } else if (name == "public_url") {
        site.publicUrl = PublicUrl(node);
      } else if (name == "names") {
        site.names = OneOf<NameLanguage>(
            node, name, {{"en", NameLanguage::kEnglish}, {"id", NameLanguage::kIndonesian}});
      } else if (name == "codepage") {
        site.codepage = Codepage(node);
      } else if (name == "chart_loader") {
        site.chartLoader = NonEmptyString(node, name);
      } else if (name == "csv_date_order") {
        site.csvDateOrder = OneOf<DateOrder>(node, name,
                                             {{"dmy", DateOrder::kDayMonthYear},
                                              {"mdy", DateOrder::kMonthDayYear},
                                              {"ymd", DateOrder::kYearMonthDay}});
      } else if (name == "drives") {
        site.drives = Drives(Table(node, name));
      } else if (name == "web") {
        ReadWeb(Table(node, name), site.web);
      } else if (name == "browser") {
        for (const Entry& item : InFileOrder(Table(node, name))) {
          const toml::key& k = *item.key;
          const toml::node& v = *item.node;
          // UnknownKey never returns, so the line after it only ever runs for the key "command";
          // the same holds for [panel] and [log] below.
          if (k.str() != "command") UnknownKey(k, name);
          site.browser.command = String(v, "browser.command");
        }
      } else if (name == "panel") {
        for (const Entry& item : InFileOrder(Table(node, name))) {
          const toml::key& k = *item.key;
          const toml::node& v = *item.node;
          if (k.str() != "jitter") UnknownKey(k, name);
          site.panel.jitter = Boolean(v, "panel.jitter");
        }
      } else if (name == "log") {
        for (const Entry& item : InFileOrder(Table(node, name))) {
          const toml::key& k = *item.key;
          const toml::node& v = *item.node;
          if (k.str() != "level") UnknownKey(k, name);
          const std::string level = String(v, "log.level");
          // Only these four levels are accepted, and they must be in lower case because the
          // comparison is exact.
          if (level != "error" && level != "warning" && level != "info" && level != "debug") {
            BadValue(v, "log.level", level, "error, warning, info or debug");
          }
          site.log.level = level;
        }
      } else if (name == "history") {
        ReadHistory(Table(node, name), site.history);
      } else if (name == "alarms") {
        ReadAlarms(Table(node, name), site.alarms);
      } else if (name == "notify") {
        site.notify = ReadNotify(Table(node, name));
      } else if (name == "feeds") {
        site.feeds = ReadFeeds(node);
      } else if (name == "production") {
        ReadProduction(Table(node, name), site.production);
      } else if (name == "maps") {
        ReadMaps(Table(node, name), site.maps);
      } else if (name == "mirror") {
        ReadMirror(Table(node, name), site.mirror);
      } else {
        UnknownKey(key, {});
      }
    }
    return site;
  }

 private:
  // Every reading fault ends here; `line` comes from LineOf on the toml++ source region of the key
  // or value at fault.
  [[noreturn]] void Fail(int line, const std::string& cause) const {
    throw SiteFileError(file_, line, cause);
  }

  // With an empty `table` the key is reported as a top-level key; otherwise the message reads, for
  // example, "unknown key 'x' in [web]".
  [[noreturn]] void UnknownKey(const toml::key& key, std::string_view table) const {
    std::string cause = "unknown key " + Quoted(key.str());
    if (!table.empty()) cause += " in [" + std::string(table) + "]";
    Fail(LineOf(key.source()), cause);
  }

  // `key` is the dotted name the user wrote, such as "feeds.row", so the message points to the
  // setting and not to a C++ field.
  [[noreturn]] void BadValue(const toml::node& node, std::string_view key, std::string_view value,
                             std::string_view expected) const {
    Fail(LineOf(node.source()), "bad value " + Quoted(value) + " for " + Quoted(key) +
                                    ": expected " + std::string(expected));
  }

  // The returned reference points into the parsed root, so it is valid only while that table
  // lives; every caller uses it within the same Read call.
  const toml::table& Table(const toml::node& node, std::string_view key) const {
    const toml::table* table = node.as_table();
    if (!table) Fail(LineOf(node.source()), Quoted(key) + " must be a table");
    return *table;
  }

  std::string String(const toml::node& node, std::string_view key) const {
    const toml::value<std::string>* value = node.as_string();
    // as_string is null for every other TOML type, so a number or a boolean given where a text
    // belongs is reported here.
    if (!value) Fail(LineOf(node.source()), Quoted(key) + " must be a string");
    return value->get();
  }

  std::string NonEmptyString(const toml::node& node, std::string_view key) const {
    std::string value = String(node, key);
    // The check comes after String, so a value of the wrong type is reported as a type fault
    // first; an empty text is reported as a bad value.
    if (value.empty()) BadValue(node, key, value, "a text that is not empty");
    return value;
  }

  bool Boolean(const toml::node& node, std::string_view key) const {
    const toml::value<bool>* value = node.as_boolean();
    if (!value) Fail(LineOf(node.source()), Quoted(key) + " must be true or false");
    return value->get();
  }

  // Returns the first choice whose text matches exactly, so the case must match. On no match, the
  // message lists the choices in the order given, for example "'en' or 'id'". BadValue never
  // returns, so no return is needed after it.
  template <typename T>
  T OneOf(const toml::node& node, std::string_view key,
          std::initializer_list<std::pair<std::string_view, T>> choices) const {
    const std::string value = String(node, key);
    std::string expected;
    for (const auto& [text, choice] : choices) {
      if (value == text) return choice;
      expected += (expected.empty() ? "" : " or ") + Quoted(text);
    }
    BadValue(node, key, value, expected);
  }

  // "X:\..." with a drive letter: the hub's own path rules work on this text.
  std::string WindowsFolder(const toml::node& node, std::string_view key) const {
    std::string value = String(node, key);
    // Only the first three characters are checked: "E:\" passes and so does "E:\log\x"; "E:log",
    // "E:/log" and "\\server\share" are refused.
    if (value.size() < 3 || !IsAsciiLetter(value[0]) || value[1] != ':' || value[2] != '\\') {
      BadValue(node, key, value, "a Windows folder with a drive letter, such as 'E:\\log'");
    }
    return value;
  }

  std::string PublicUrl(const toml::node& node) const {
    std::string value = String(node, "public_url");
    size_t schemeLength = 0;
    if (StartsWithIgnoringCase(value, "http://")) schemeLength = 7;
    if (StartsWithIgnoringCase(value, "https://")) schemeLength = 8;
    const bool hasHost =
        schemeLength > 0 && value.size() > schemeLength && value[schemeLength] != '/';
    const bool hasBlank = value.find_first_of(" \t") != std::string::npos;
    // The trailing '/' is needed because paths such as web.chart_path are written after this
    // address with no '/' of their own.
    if (!hasHost || hasBlank || value.back() != '/') {
      BadValue(node, "public_url", value,
               "an http:// or https:// address that ends with '/', such as "
               "'http://localhost:6010/'");
    }
    return value;
  }

  // CodePage::Find is called only to check the name; its result is dropped, and any exception it
  // throws becomes the same BadValue message.
  std::string Codepage(const toml::node& node) const {
    std::string value = NonEmptyString(node, "codepage");
    try {
      CodePage::Find(value);
    } catch (const std::exception&) {
      BadValue(node, "codepage", value, "a single-byte code page, such as 'windows-1252'");
    }
    return value;
  }

  // Keys are drive letters and values are host folders. A relative folder is joined to the site
  // file's folder and normalised, so "data/" under "/srv/site" becomes "/srv/site/data".
  DriveTable Drives(const toml::table& table) const {
    DriveTable drives;
    for (const Entry& entry : InFileOrder(table)) {
      const toml::key& key = *entry.key;
      const toml::node& node = *entry.node;
      const std::string_view letter = key.str();
      // The key must be exactly one ASCII letter; "ee", "1" and an empty key are refused.
      if (letter.size() != 1 || !IsAsciiLetter(letter[0])) {
        Fail(LineOf(key.source()),
             "bad drive " + Quoted(letter) + " in [drives]: expected a single letter");
      }
      const std::string qualified = "drives." + std::string(letter);
      const std::string folder = NonEmptyString(node, qualified);
      fs::path path(folder);
      if (path.is_relative()) path = baseFolder_ / path;
      path = path.lexically_normal();
      // lexically_normal keeps a trailing separator as an empty filename, so "a/b/" would differ
      // from "a/b"; taking the parent drops it. A bare root has no relative part and stays as it
      // is.
      if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
      // Letters are stored in lower case, so TOML keys "E" and "e", which TOML treats as
      // different, meet here and are refused as given twice.
      if (!drives.emplace(LowerLetter(letter[0]), path).second) {
        Fail(LineOf(key.source()), "drive " + Quoted(letter) + " given twice in [drives]");
      }
    }
    return drives;
  }

  // Writes only the keys that are present, so each missing key keeps the value web already holds.
  void ReadWeb(const toml::table& table, SiteSettings::Web& web) const {
    for (const Entry& entry : InFileOrder(table)) {
      const toml::key& key = *entry.key;
      const toml::node& node = *entry.node;
      if (key.str() == "listen") {
        Listen(node, web);
      } else if (key.str() == "root") {
        web.root = WindowsFolder(node, "web.root");
      } else if (key.str() == "live") {
        web.live = Boolean(node, "web.live");
      } else if (key.str() == "chart_path") {
        web.chartPath = UrlPath(node, "web.chart_path");
      } else if (key.str() == "logger_path") {
        web.loggerPath = UrlPath(node, "web.logger_path");
      } else {
        UnknownKey(key, "web");
      }
    }
  }

  // A path after PublicUrl: "a/b/", never from the root, without blanks or what ends an HTML
  // attribute.
  std::string UrlPath(const toml::node& node, std::string_view key) const {
    // Reading the checks: "a/b/" passes; "/a/", "a/b", an empty text and any path with a blank, a
    // quote, '<', '>' or a backslash are refused.
    const std::string value = String(node, key);
    if (value.empty() || value.front() == '/' || value.back() != '/' ||
        value.find_first_of(" \t\"'<>\\") != std::string::npos) {
      BadValue(node, key, value,
               "a path after public_url that ends with '/', such as 'pusat/program/grd-hub/data/"
               "radwin/'");
    }
    return value;
  }

  // The bounds are checked on the 64-bit value before narrowing, so the cast to int cannot
  // overflow for any range used in this reader.
  int WholeNumber(const toml::node& node, std::string_view key, int64_t low, int64_t high) const {
    const toml::value<int64_t>* number = node.as_integer();
    if (!number) Fail(LineOf(node.source()), Quoted(key) + " must be a whole number");
    if (number->get() < low || number->get() > high) {
      BadValue(node, key, std::to_string(number->get()),
               "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(number->get());
  }

  // feeds = [] (none), [[feeds]] (each with its name) or [feeds.<name>]: the list replaces the
  // example utility's feeds.
  std::vector<FedPlant> ReadFeeds(const toml::node& node) const {
    // An array form gives feeds with no table name, so each must carry a "name" key. The table
    // form uses the key as the name and does not accept a "name" key.
    std::vector<FedPlant> feeds;
    if (const toml::array* list = node.as_array()) {
      for (const toml::node& item : *list) {
        const toml::table* table = item.as_table();
        if (!table) Fail(LineOf(item.source()), "'feeds' must be a list of tables ([[feeds]])");
        feeds.push_back(ReadFeed(*table, LineOf(item.source()), {}));
      }
    } else if (const toml::table* table = node.as_table()) {
      for (const Entry& entry : InFileOrder(*table)) {
        const std::string name(entry.key->str());
        feeds.push_back(
            ReadFeed(Table(*entry.node, "feeds." + name), LineOf(entry.key->source()), name));
      }
    } else {
      Fail(LineOf(node.source()), "'feeds' must be [[feeds]] tables, [feeds.<name>] or []");
    }
    // Every pair is compared once, and for each pair the shared row is checked before the shared
    // name. lines_[i] is the line of feed i, because ReadFeed adds one line for each feed it
    // returns and feeds are added in the same order.
    for (size_t i = 0; i < feeds.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (feeds[j].index == feeds[i].index) {
          Fail(lines_[i], "feeds " + Quoted(feeds[j].name) + " and " + Quoted(feeds[i].name) +
                              " both feed row " + std::to_string(feeds[i].index));
        }
        if (feeds[j].name == feeds[i].name) {
          Fail(lines_[i], "feed " + Quoted(feeds[i].name) + " given twice");
        }
      }
    }
    return feeds;
  }

  // `line` is where the feed begins (the array item or the [feeds.<name>] key) and is used for
  // faults that belong to the whole feed rather than to one value.
  FedPlant ReadFeed(const toml::table& table, int line, const std::string& tableName) const {
    FedPlant feed;
    feed.name = tableName;
    // These flags record which keys appeared, since a default-built FedPlant cannot tell a missing
    // value from one that was set; flow_length has no flag and is optional.
    bool hasMarquee = false, hasFile = false, hasRow = false, hasLine = false, hasColumn = false;
    for (const Entry& entry : InFileOrder(table)) {
      const std::string_view key = entry.key->str();
      const toml::node& node = *entry.node;
      // A "name" key is read only in the [[feeds]] form; in [feeds.<name>] it fails the first test
      // and falls through to UnknownKey.
      if (key == "name" && tableName.empty()) {
        feed.name = NonEmptyString(node, "feeds.name");
      } else if (key == "status_file") {
        feed.statusFile = StatusFile(node);
        hasFile = true;
      } else if (key == "row") {
        // Rows run from 0 to kPlantRows - 1, so the row can be used as an index into a table of
        // kPlantRows rows.
        feed.index = WholeNumber(node, "feeds.row", 0, kPlantRows - 1);
        hasRow = true;
      } else if (key == "flow_line") {
        feed.flowLine = WholeNumber(node, "feeds.flow_line", 1, 32767);
        hasLine = true;
      } else if (key == "flow_column") {
        feed.flowColumn = WholeNumber(node, "feeds.flow_column", 1, 32767);
        hasColumn = true;
      } else if (key == "flow_length") {
        feed.flowLength = WholeNumber(node, "feeds.flow_length", 0, 32767);
      } else if (key == "marquee") {
        feed.marquee = String(node, "feeds.marquee");
        hasMarquee = true;
      } else {
        UnknownKey(*entry.key, tableName.empty() ? "[feeds]" : "feeds." + tableName);
      }
    }
    const std::string which = feed.name.empty() ? "a feed" : "feed " + Quoted(feed.name);
    // The list is checked in order, so a feed missing both its name and its row is reported as
    // lacking "name".
    const std::pair<bool, const char*> required[] = {{!feed.name.empty(), "name"},
                                                     {hasFile, "status_file"},
                                                     {hasRow, "row"},
                                                     {hasLine, "flow_line"},
                                                     {hasColumn, "flow_column"}};
    for (const auto& [has, key] : required) {
      if (!has) Fail(line, which + " lacks " + Quoted(key));
    }
    // An explicit marquee, even an empty text, is kept as written; only a missing key takes the
    // default label built from the name.
    if (!hasMarquee) feed.marquee = DefaultMarqueeLabel(feed.name);
    // This runs only after every check has passed, so lines_ holds exactly one line per feed that
    // is returned.
    lines_.push_back(line);
    return feed;
  }

  // Below the shared root ("Plant\program\data\new.txt"), or whole ("E:\...").
  std::string StatusFile(const toml::node& node) const {
    const std::string value = NonEmptyString(node, "feeds.status_file");
    // NonEmptyString has already refused an empty text, so value.front() and value.back() below
    // are always in range.
    const bool drive = value.size() >= 2 && value[1] == ':';
    // A drive path needs a letter, a colon, a backslash and at least one more character ("E:\a").
    // A relative path must not start or end with a backslash or contain '/'. Anything else is
    // refused.
    if ((drive && (value.size() < 4 || !IsAsciiLetter(value[0]) || value[2] != '\\')) ||
        value.front() == '\\' || value.back() == '\\' || value.find('/') != std::string::npos) {
      BadValue(node, "feeds.status_file", value,
               "a file below the shared root, such as 'Plant\\program\\data\\new.txt', or a "
               "whole Windows path");
    }
    return value;
  }

  // [production]: enabled, plants, mini_plants, bore_wells.
  void ReadProduction(const toml::table& table, ProductionGroups& groups) const {
    // Each count has its own upper bound from ProductionGroups, and 0 is allowed for every group.
    for (const Entry& entry : InFileOrder(table)) {
      const std::string_view key = entry.key->str();
      const toml::node& node = *entry.node;
      if (key == "enabled") {
        groups.enabled = Boolean(node, "production.enabled");
      } else if (key == "plants") {
        groups.plants = WholeNumber(node, "production.plants", 0, ProductionGroups::kMaxPlants);
      } else if (key == "mini_plants") {
        groups.miniPlants =
            WholeNumber(node, "production.mini_plants", 0, ProductionGroups::kMaxMiniPlants);
      } else if (key == "bore_wells") {
        groups.boreWells =
            WholeNumber(node, "production.bore_wells", 0, ProductionGroups::kMaxBoreWells);
      } else {
        UnknownKey(*entry.key, "production");
      }
    }
  }

  // [maps.main], [maps.alb], [maps.live]: picture, width, height, all three.
  void ReadMaps(const toml::table& table, SiteSettings::Maps& maps) const {
    for (const Entry& entry : InFileOrder(table)) {
      const std::string name(entry.key->str());
      // Only "main", "alb" and "live" have a target. "live" is an optional that emplace creates or
      // resets, so a [maps.live] table switches the live map on.
      MapPicture* map = name == "main" ? &maps.main : name == "alb" ? &maps.alb : nullptr;
      if (name == "live") map = &maps.live.emplace();
      if (!map) {
        Fail(LineOf(entry.key->source()),
             "unknown map " + Quoted(name) + " in [maps]: expected main, alb or live");
      }
      const std::string prefix = "maps." + name + ".";
      bool hasPicture = false, hasWidth = false, hasHeight = false;
      for (const Entry& item : InFileOrder(Table(*entry.node, "maps." + name))) {
        const std::string_view key = item.key->str();
        const toml::node& node = *item.node;
        if (key == "picture") {
          map->picture = NonEmptyString(node, prefix + "picture");
          // The picture must be a bare name inside the data folder: a leading '/', a quote, '<',
          // '>', a backslash or a ':' (which could add a drive or a scheme) is refused.
          if (map->picture.front() == '/' ||
              map->picture.find_first_of("\"'<>\\:") != std::string::npos) {
            BadValue(node, prefix + "picture", map->picture,
                     "a picture's name in the data folder, such as 'kalba-area.jpg'");
          }
          hasPicture = true;
        } else if (key == "width") {
          map->width = WholeNumber(node, prefix + "width", 1, 100000);
          hasWidth = true;
        } else if (key == "height") {
          map->height = WholeNumber(node, prefix + "height", 1, 100000);
          hasHeight = true;
        } else {
          UnknownKey(*item.key, "maps." + name);
        }
      }
      // Each map table must give all three keys; a missing one is reported on the line of the
      // map's key.
      const std::pair<bool, const char*> required[] = {
          {hasPicture, "picture"}, {hasWidth, "width"}, {hasHeight, "height"}};
      for (const auto& [has, key] : required) {
        if (!has) Fail(LineOf(entry.key->source()), "[maps." + name + "] lacks " + Quoted(key));
      }
    }
  }

  // [mirror]: enabled, source ('' for none).
  void ReadMirror(const toml::table& table, SiteSettings::Mirror& mirror) const {
    // Writes only the keys that are present, so a missing key keeps the value mirror already
    // holds.
    for (const Entry& entry : InFileOrder(table)) {
      const std::string_view key = entry.key->str();
      const toml::node& node = *entry.node;
      if (key == "enabled") {
        mirror.enabled = Boolean(node, "mirror.enabled");
      } else if (key == "source") {
        // An empty text is stored as it is and skips the folder check, so MirrorSource returns it
        // unchanged instead of deriving a folder from app_folder.
        const std::string value = String(node, "mirror.source");
        mirror.source = value.empty() ? value : WindowsFolder(node, "mirror.source");
      } else {
        UnknownKey(*entry.key, "mirror");
      }
    }
  }

  // [history]: enabled, site, keep_days, postgres, password_file, timeout (seconds).
  void ReadHistory(const toml::table& table, HistorySettings& history) const {
    // Writes only the keys that are present, so a missing key keeps the value history already
    // holds.
    for (const Entry& entry : InFileOrder(table)) {
      const toml::key& key = *entry.key;
      const toml::node& node = *entry.node;
      const std::string_view name = key.str();
      if (name == "enabled") {
        history.enabled = Boolean(node, "history.enabled");
      } else if (name == "site") {
        history.site = NonEmptyString(node, "history.site");
      } else if (name == "keep_days") {
        const toml::value<int64_t>* days = node.as_integer();
        if (!days) Fail(LineOf(node.source()), "'history.keep_days' must be a whole number");
        if (days->get() < 1 || days->get() > 100000) {
          BadValue(node, "history.keep_days", std::to_string(days->get()),
                   "a number of days from 1 to 100000");
        }
        history.keepDays = static_cast<int>(days->get());
      } else if (name == "postgres") {
        history.postgres = NonEmptyString(node, "history.postgres");
      } else if (name == "password_file") {
        // A relative password file is resolved against the site file's folder, so the result does
        // not depend on the folder the hub was started from.
        fs::path file(NonEmptyString(node, "history.password_file"));
        if (file.is_relative()) file = baseFolder_ / file;
        history.passwordFile = file.lexically_normal().string();
      } else if (name == "timeout") {
        // Any number type toml++ will give as a double is accepted, so fractions of a second can
        // be written.
        const std::optional<double> seconds = node.value<double>();
        if (!seconds) Fail(LineOf(node.source()), "'history.timeout' must be a number of seconds");
        // The test is written as a negated range so that NaN, which fails every comparison, is
        // refused too.
        if (!(*seconds >= 0.1 && *seconds <= 3600)) {
          BadValue(node, "history.timeout", std::to_string(*seconds),
                   "a number of seconds from 0.1 to 3600");
        }
        // Rounds to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, which truncates to 1235
        // ms, and 0.1 s gives 100 ms.
        history.timeout = std::chrono::milliseconds(static_cast<int64_t>(*seconds * 1000 + 0.5));
      } else {
        UnknownKey(key, "history");
      }
    }
  }

  // [notify]: one channel per table, read by the channels' own reader; its errors name the file
  // and line as the site file's do.
  std::vector<NotifyChannel> ReadNotify(const toml::table& table) const {
    std::vector<NotifyChannel> channels;
    try {
      channels = ReadNotifyChannels(table, file_);
    } catch (const NotifySettingsError& e) {
      throw SiteFileError(e.file(), e.line(), Cause(e.what(), e.file(), e.line()));
    }
    for (NotifyChannel& channel : channels) {
      for (fs::path* file : {&channel.passwordFile, &channel.headerFile}) {
        // Empty paths are left empty; relative ones are joined to the site file's folder and
        // normalised, as drive folders are.
        if (!file->empty() && file->is_relative()) *file = (baseFolder_ / *file).lexically_normal();
      }
    }
    return channels;
  }

  // [alarms]: enabled, station_late, logger_late, battery_low, shelve_limit, history_unsent,
  // free_space_mb, sound, out_of_service, the tables late_after (by record kind or name) and
  // deadband, and by kind name the tables priority, latched, on_delay and off_delay.
  void ReadAlarms(const toml::table& table, AlarmSettings& alarms) const {
    // Writes only the keys that are present, so a missing key keeps the value alarms already
    // holds.
    for (const Entry& entry : InFileOrder(table)) {
      const toml::key& key = *entry.key;
      const toml::node& node = *entry.node;
      const std::string_view name = key.str();
      if (name == "enabled") {
        alarms.enabled = Boolean(node, "alarms.enabled");
      } else if (name == "station_late") {
        alarms.stationLate = Duration(node, "alarms.station_late");
      } else if (name == "logger_late") {
        alarms.loggerLate = Duration(node, "alarms.logger_late");
      } else if (name == "shelve_limit") {
        alarms.shelveLimit = Duration(node, "alarms.shelve_limit");
      } else if (name == "battery_low") {
        const std::optional<double> volts = node.value<double>();
        // Infinity and NaN are refused; any finite number, including a negative one, is accepted.
        if (!volts || !std::isfinite(*volts)) {
          Fail(LineOf(node.source()), "'alarms.battery_low' must be a number");
        }
        alarms.batteryLow = *volts;
      } else if (name == "history_unsent") {
        alarms.historyUnsent = Duration(node, "alarms.history_unsent");
      } else if (name == "free_space_mb") {
        const toml::value<int64_t>* mib = node.as_integer();
        // Both a wrong type and a negative value give the same message, so a reader needs only one
        // fix for either.
        if (!mib || mib->get() < 0) {
          Fail(LineOf(node.source()), "'alarms.free_space_mb' must be a whole number, 0 or more");
        }
        alarms.freeSpaceMb = mib->get();
      } else if (name == "sound") {
        alarms.sound = Boolean(node, "alarms.sound");
      } else if (name == "late_after") {
        // By a record kind's name or a record's name: any text is a name a list may hold.
        alarms.lateAfter.clear();
        // The map is cleared before it is filled, so the file's table replaces any default entries
        // rather than adding to them.
        for (const Entry& item : InFileOrder(Table(node, "alarms.late_after"))) {
          const std::string key(item.key->str());
          alarms.lateAfter[key] = Duration(*item.node, "alarms.late_after." + key);
        }
      } else if (name == "deadband") {
        alarms.deadband.clear();
        for (const Entry& item : InFileOrder(Table(node, "alarms.deadband"))) {
          const std::string kind(item.key->str());
          // Only these two kinds take a deadband; any other key is refused on its own line.
          if (kind != "logger_low_pressure" && kind != "battery_low") {
            Fail(LineOf(item.key->source()),
                 "unknown alarm kind " + Quoted(kind) +
                     " in [alarms.deadband]: expected logger_low_pressure or battery_low");
          }
          const std::optional<double> band = item.node->value<double>();
          // The band must be finite and 0 or more; the negated tests also refuse NaN.
          if (!band || !std::isfinite(*band) || *band < 0) {
            Fail(LineOf(item.node->source()),
                 Quoted("alarms.deadband." + kind) + " must be a number, 0 or more");
          }
          alarms.deadband[kind] = *band;
        }
      } else if (name == "out_of_service") {
        // The list is cleared before it is filled, so the file's list replaces the defaults; every
        // item must be a non-empty text.
        const toml::array* list = node.as_array();
        if (!list) Fail(LineOf(node.source()), "'alarms.out_of_service' must be a list of texts");
        alarms.outOfService.clear();
        for (const toml::node& item : *list) {
          alarms.outOfService.push_back(NonEmptyString(item, "alarms.out_of_service"));
        }
      } else if (name == "priority") {
        // ByKind refuses an unknown kind name before the lambda runs, so the lambda only handles
        // values for known kinds.
        ByKind(node, "alarms.priority", [&](const std::string& kind, const toml::node& value) {
          const std::string text = String(value, "alarms.priority." + kind);
          const std::optional<AlarmPriority> priority = AlarmPriorityFromName(text);
          if (!priority) {
            BadValue(value, "alarms.priority." + kind, text, "low, medium, high or urgent");
          }
          alarms.priority[kind] = *priority;
        });
      } else if (name == "latched") {
        ByKind(node, "alarms.latched", [&](const std::string& kind, const toml::node& value) {
          alarms.latched[kind] = Boolean(value, "alarms.latched." + kind);
        });
      } else if (name == "on_delay" || name == "off_delay") {
        const std::string table = "alarms." + std::string(name);
        // One branch serves both tables: `delays` refers to the map that matches the key, so the
        // reading and the 1 to 1000 bound are shared.
        auto& delays = name == "on_delay" ? alarms.onDelay : alarms.offDelay;
        ByKind(node, table, [&](const std::string& kind, const toml::node& value) {
          const std::string key = table + "." + kind;
          const toml::value<int64_t>* count = value.as_integer();
          if (!count) Fail(LineOf(value.source()), Quoted(key) + " must be a whole number");
          if (count->get() < 1 || count->get() > 1000) {
            BadValue(value, key, std::to_string(count->get()),
                     "a number of samples from 1 to 1000");
          }
          delays[kind] = static_cast<int>(count->get());
        });
      } else {
        UnknownKey(key, "alarms");
      }
    }
  }

  // A table of the alarms' settings by kind name: an unknown kind is an error.
  template <typename Each>
  void ByKind(const toml::node& node, const std::string& table, Each&& each) const {
    // Kinds are checked against FindAlarmKind. On failure, the message lists every name in
    // kAlarmKinds, which is built only when it is needed.
    for (const Entry& entry : InFileOrder(Table(node, table))) {
      const std::string kind(entry.key->str());
      if (!FindAlarmKind(kind)) {
        std::string kinds;
        for (const AlarmKind& known : kAlarmKinds) {
          kinds += (kinds.empty() ? "" : ", ") + std::string(known.name);
        }
        Fail(LineOf(entry.key->source()),
             "unknown alarm kind " + Quoted(kind) + " in [" + table + "]: expected " + kinds);
      }
      each(kind, *entry.node);
    }
  }

  // "30s", "90m", "1h", "2d": seconds.
  int64_t Duration(const toml::node& node, std::string_view key) const {
    // ParseAlarmDuration gives no value for any text it cannot read, and that case is reported
    // with examples of accepted durations.
    const std::string text = String(node, key);
    const std::optional<int64_t> seconds = ParseAlarmDuration(text);
    if (!seconds) BadValue(node, key, text, "a duration such as '90m', '1h' or '2d'");
    return *seconds;
  }

  // "host:port", or "[v6 address]:port".
  void Listen(const toml::node& node, SiteSettings::Web& web) const {
    // The split is at the last ':', so "[::1]:8080" gives host "[::1]" and port "8080", and the
    // brackets are then removed.
    const std::string value = String(node, "web.listen");
    const size_t colon = value.rfind(':');
    std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : value.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      host.clear();  // an IPv6 address needs its brackets
    }
    // The port must be one to five digits; "080" reads as 80, "99999" is read but then fails the
    // 65535 limit, and "8a" stops the count at the first non-digit and is refused.
    int number = 0;
    bool portValid = !port.empty() && port.size() <= 5;
    for (char c : port) {
      portValid = portValid && c >= '0' && c <= '9';
      if (portValid) number = number * 10 + (c - '0');
    }
    if (host.empty() || host.find_first_of(" \t") != std::string::npos || !portValid ||
        number < 1 || number > 65535) {
      BadValue(node, "web.listen", value, "host:port with a port from 1 to 65535");
    }
    web.listenHost = host;
    web.listenPort = number;
  }

  // Used in every SiteFileError message this reader throws.
  std::string file_;
  // The site file's folder, or the folder as given when it cannot be made absolute.
  fs::path baseFolder_;
  mutable std::vector<int> lines_;  // of the feeds read, for the faults found across them
};

// A line of 0 or less means no line is known, as for "site file not found", and the message then
// has only the file and the cause.
std::string ComposeMessage(const std::string& file, int line, const std::string& cause) {
  if (line > 0) return file + ":" + std::to_string(line) + ": " + cause;
  return file + ": " + cause;
}

}  // namespace

// Keeps the file and line apart from the composed message so that callers such as ReadNotify can
// rebuild a message from them.
SiteFileError::SiteFileError(std::string file, int line, const std::string& cause)
    : std::runtime_error(ComposeMessage(file, line, cause)), file_(std::move(file)), line_(line) {}

// `sourceName` is used only for messages and for the base folder; the text is never read from it
// here.
SiteSettings ParseSiteText(std::string_view text, const fs::path& sourceName) {
  const std::string file = sourceName.string();
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw SiteFileError(file, LineOf(e.source()), std::string(e.description()));
  }
  std::error_code error;
  // When absolute() fails, the parent of the name as given is used, which may be relative to the
  // current folder.
  fs::path base = fs::absolute(sourceName, error).parent_path();
  if (error) base = sourceName.parent_path();
  SiteSettings site = SiteReader(file, base).Read(root);
  // Set after reading because SiteReader does not know the path, only the name it gives in
  // messages.
  site.siteFile = sourceName;
  return site;
}

// The file is read with a size limit of kSiteFileLimit before any parsing is done.
SiteSettings LoadSiteFile(const fs::path& file) {
  const SmallFile read = ReadSmallNormalFile(file, kSiteFileLimit);
  // A missing file gets its own short message, with no line, instead of the system's text.
  if (read.error == ENOENT) throw SiteFileError(file.string(), 0, "site file not found");
  if (!read.ok()) {
    // "is a folder, not a normal file", "is larger than 1 MiB (...)", or the system's reason.
    const bool kind = read.cause.rfind("is ", 0) == 0;
    throw SiteFileError(file.string(), 0,
                        kind ? "the site file " + read.cause + "; it is not read"
                             : "cannot read the site file: " + read.cause);
  }
  return ParseSiteText(read.bytes, file);
}

namespace {

// Whether the setting `key` ("public_url", "web.listen", "drives.e") holds the same value in both.
bool SameSetting(const SiteSettings& a, const SiteSettings& b, std::string_view key) {
  // Only "drives." followed by exactly one character is a drive key; the letter is lowered to
  // match how Drives stores it.
  if (key.rfind("drives.", 0) == 0 && key.size() == 8) {
    const char letter = LowerLetter(key[7]);
    const auto x = a.drives.find(letter);
    const auto y = b.drives.find(letter);
    // If either side lacks the drive, they are the same only when both lack it.
    if (x == a.drives.end() || y == b.drives.end())
      return (x == a.drives.end()) == (y == b.drives.end());
    return x->second == y->second;
  }
  if (key == "app_folder") return a.appFolder == b.appFolder;
  if (key == "work_dir") return a.workDir == b.workDir;
  if (key == "public_url") return a.publicUrl == b.publicUrl;
  if (key == "names") return a.names == b.names;
  if (key == "codepage") return a.codepage == b.codepage;
  if (key == "chart_loader") return a.chartLoader == b.chartLoader;
  if (key == "csv_date_order") return a.csvDateOrder == b.csvDateOrder;
  if (key == "web.listen") {
    return a.web.listenHost == b.web.listenHost && a.web.listenPort == b.web.listenPort;
  }
  if (key == "web.root") return a.web.root == b.web.root;
  if (key == "web.live") return a.web.live == b.web.live;
  if (key == "web.chart_path") return a.web.chartPath == b.web.chartPath;
  if (key == "web.logger_path") return a.web.loggerPath == b.web.loggerPath;
  // Every feed key, "feeds" or "feeds.<name>", compares the whole feed list, so a change to any
  // feed makes every feed key count as changed.
  if (key == "feeds" || key.rfind("feeds.", 0) == 0) return a.feeds == b.feeds;
  // Any "production." key compares the whole group, for the same reason as feeds.
  if (key.rfind("production.", 0) == 0) return a.production == b.production;
  if (key == "maps.main") return a.maps.main == b.maps.main;
  if (key == "maps.alb") return a.maps.alb == b.maps.alb;
  if (key == "maps.live") return a.maps.live == b.maps.live;
  if (key == "mirror.enabled") return a.mirror.enabled == b.mirror.enabled;
  if (key == "mirror.source") return a.mirror.source == b.mirror.source;
  if (key == "browser.command") return a.browser.command == b.browser.command;
  if (key == "panel.jitter") return a.panel.jitter == b.panel.jitter;
  if (key == "log.level") return a.log.level == b.log.level;
  if (key == "history.enabled") return a.history.enabled == b.history.enabled;
  if (key == "history.site") return a.history.site == b.history.site;
  if (key == "history.keep_days") return a.history.keepDays == b.history.keepDays;
  if (key == "history.postgres") return a.history.postgres == b.history.postgres;
  if (key == "history.password_file") return a.history.passwordFile == b.history.passwordFile;
  if (key == "history.timeout") return a.history.timeout == b.history.timeout;
  if (key.rfind("notify.", 0) == 0) {
    // A channel, by its table's name: the same when both have it alike, or neither has it.
    const std::string_view name = key.substr(7);
    // Channels are matched by name, so the order of channels in the two lists does not matter.
    const auto find = [&name](const std::vector<NotifyChannel>& channels) {
      return std::find_if(channels.begin(), channels.end(),
                          [&name](const NotifyChannel& c) { return c.name == name; });
    };
    const auto x = find(a.notify);
    const auto y = find(b.notify);
    if (x == a.notify.end() || y == b.notify.end()) {
      return (x == a.notify.end()) == (y == b.notify.end());
    }
    return *x == *y;
  }
  if (key.rfind("alarms.", 0) == 0) {
    const AlarmSettings& x = a.alarms;
    const AlarmSettings& y = b.alarms;
    // Strips "alarms." to get the item name; an item not listed below falls through to the final
    // false.
    const std::string_view item = key.substr(7);
    if (item == "enabled") return x.enabled == y.enabled;
    if (item == "station_late") return x.stationLate == y.stationLate;
    if (item == "logger_late") return x.loggerLate == y.loggerLate;
    if (item == "battery_low") return x.batteryLow == y.batteryLow;
    if (item == "shelve_limit") return x.shelveLimit == y.shelveLimit;
    if (item == "out_of_service") return x.outOfService == y.outOfService;
    if (item == "history_unsent") return x.historyUnsent == y.historyUnsent;
    if (item == "free_space_mb") return x.freeSpaceMb == y.freeSpaceMb;
    if (item == "sound") return x.sound == y.sound;
    if (item == "late_after") return x.lateAfter == y.lateAfter;
    if (item == "deadband") return x.deadband == y.deadband;
    if (item == "priority") return x.priority == y.priority;
    if (item == "latched") return x.latched == y.latched;
    if (item == "on_delay") return x.onDelay == y.onDelay;
    if (item == "off_delay") return x.offDelay == y.offDelay;
  }
  return false;  // a key this list lacks counts as changed: refused rather than lost
}

// Names at most the first six keys, then adds ", ..." so a long list stays short enough to read in
// one message.
std::string KeyList(const std::vector<std::string>& keys) {
  constexpr size_t kNamed = 6;
  std::string text;
  for (size_t i = 0; i < keys.size() && i < kNamed; ++i) text += (i > 0 ? ", " : "") + keys[i];
  if (keys.size() > kNamed) text += ", ...";
  return text;
}

}  // namespace

// Returns an empty text when the reload may go ahead; otherwise it returns the reason, written to
// follow a phrase such as "the new site file is refused:".
std::string ReloadRefusal(const SiteSettings& running, const SiteSettings& next) {
  // A file that names nothing is refused before the other checks, since it is often a file caught
  // halfway through being saved.
  if (next.named.empty()) {
    return "it names no setting (it is empty, or has only comments and blank lines); if it was "
           "being saved, send SIGHUP again once it is saved";
  }
  const std::vector<std::string> before(running.named.begin(), running.named.end());
  // The test applies only when the running file named something: if the two files share no names
  // at all, the new one is refused as a different file.
  if (!before.empty() && std::none_of(before.begin(), before.end(), [&](const std::string& key) {
        return next.named.count(key) > 0;
      })) {
    return "it names none of the settings the running site file names (" + KeyList(before) + ")";
  }
  std::vector<std::string> takenOut;
  for (const std::string& key : before) {
    // A key that has gone from the new file is accepted only if its value came out the same anyway
    // (for example, it was set to its default); otherwise the reload would quietly change it.
    if (next.named.count(key) == 0 && !SameSetting(running, next, key)) takenOut.push_back(key);
  }
  if (!takenOut.empty()) {
    return "it no longer names " + KeyList(takenOut) +
           ", which would go back to the default; name the value, or restart the hub to take "
           "the setting out";
  }
  return {};
}

namespace {

// A URL path's bytes other than the unreserved and the sub-delimiters, percent-encoded.
std::string PercentEncoded(std::string_view path) {
  // Letters and digits below 0x80 and these marks are kept as they are; '/' is kept so the path's
  // separators survive.
  static constexpr char kKept[] = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // The '\0' test is needed because strchr also finds the string's own terminator, which would
    // keep a NUL byte. Bytes at or above 0x80 are encoded one by one: a space becomes "%20" and
    // the byte 0xC3 becomes "%C3".
    if ((byte < 0x80 && std::isalnum(byte)) || (c != '\0' && std::strchr(kKept, c))) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

// An explicit web.chart_path is returned as written. Otherwise the path is derived from the app's
// data folder under the web root, and `derived`, when given, tells whether that derivation
// succeeded.
std::string ChartPath(const SiteSettings& settings, bool* derived) {
  if (derived) *derived = false;
  if (!settings.web.chartPath.empty()) return settings.web.chartPath;
  // Trailing backslashes are removed but a drive root such as "E:\" keeps its own, so "E:\app\"
  // becomes "E:\app" before "\data\radwin" is added.
  std::string app = settings.appFolder;
  while (app.size() > 3 && app.back() == '\\') app.pop_back();
  const std::optional<std::string> path =
      PublishedUrlPath(settings.web.root, app + R"(\data\radwin)");
  // When PublishedUrlPath finds no path under the web root, kDefaultChartPath is used and
  // `derived` stays false.
  if (!path) return kDefaultChartPath;
  if (derived) *derived = true;
  // The first character of the published path is dropped, so the result does not start from the
  // root, and a '/' is added so it ends like a checked web.chart_path.
  return PercentEncoded(std::string_view(*path).substr(1)) + "/";
}

std::string MirrorSource(const SiteSettings& settings) {
  // A disabled mirror gives an empty source, whatever source is set.
  if (!settings.mirror.enabled) return {};
  if (settings.mirror.source) return *settings.mirror.source;
  // The central station's own folder: a fixed-length prefix, not a folder found by name.
  std::string app = settings.appFolder;
  while (app.size() > 3 && app.back() == '\\') app.pop_back();
  // The first 16 characters of the trimmed app folder (fewer if it is shorter) are kept, and
  // "\FieldArc\Data" is added after them.
  return app.substr(0, 16) + R"(\FieldArc\Data)";
}

// The main map is used whenever no [maps.live] table was read.
const MapPicture& LiveMap(const SiteSettings& settings) {
  return settings.maps.live ? *settings.maps.live : settings.maps.main;
}

// With no path given, the default name is returned as a relative path, so it is looked up in the
// current folder.
fs::path FindSiteFile(std::optional<fs::path> given) {
  if (given) return *given;
  return fs::path(kSiteFileName);
}

}  // namespace grd
