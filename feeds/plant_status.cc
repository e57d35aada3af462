#include "feeds/plant_status.h"

#include <exception>

#include "platform/code_page.h"
#include "platform/patterns.h"
#include "platform/text_lines.h"

namespace grd {

namespace {

// As many characters as "x:\dropbox\" has.
constexpr size_t kSharedRootLength = 11;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The modification time of the status file; nothing when no normal file is there or its time
// cannot be read (the file service may be replacing it): both count as a missing file.
std::optional<DateTime> LookAt(const SiteContext& site, const std::string& path) {
  try {
    if (!site.files.IsNormalFile(path)) return std::nullopt;
    return site.files.ModificationTime(path);
  } catch (const std::exception&) {
    return std::nullopt;  // a name two entries match: no file to speak of
  }
}

// The field cut out of the file; nothing when it cannot be opened or read, for a column below 1
// and for a negative length. The file is closed on every path.
std::optional<std::string> ReadField(const SiteContext& site, const std::string& path, int lineNo,
                                     int startCol, int length) {
  try {
    if (startCol < 1 || length < 0) return std::nullopt;
    // Read every two seconds: never more than the cap, whatever the file has grown to.
    LineReader reader = LineReader::OpenFile(site.paths().Resolve(path), kLineCap);
    const std::string kept = ReadLineByCounter(reader, lineNo);
    if (reader.failed()) return std::nullopt;
    if (static_cast<size_t>(startCol) > kept.size()) return std::string();
    return FromCodePage(std::string_view(kept).substr(startCol - 1, length), site.codePage);
  } catch (const std::exception&) {
    return std::nullopt;  // an unknown code page reads as an unreadable file
  }
}

}  // namespace

const std::vector<FedPlant>& DefaultFedPlants() {
  static const std::vector<FedPlant> plants{
      {0, "Wedomba", R"(Wedomba\program\IPA-WDB\data\new.txt)", 26, 15, 6, "IPA Wedomba : "},
      {1, "Kemalat", R"(Kemalat\program\IPA-KML\data\new.txt)", 16, 15, 6, "IPA Kemalat = "},
      {2, "Parangwesi", R"(Parangwesi\program\prw-pasir\data\new.txt)", 16, 9, 6,
       "IPA Parangwesi : "},
      {5, "Bandar Pulogo", R"(Banpulo\program\IPA-BPL\data\new.txt)", 9, 15, 6,
       "IPA Bandar Pulogo = "},
  };
  return plants;
}

std::string DefaultMarqueeLabel(std::string_view name) {
  return "IPA " + std::string(name) + " : ";
}

const FedPlant* FindFedPlant(int index, const std::vector<FedPlant>& plants) {
  for (const FedPlant& plant : plants) {
    if (plant.index == index) return &plant;
  }
  return nullptr;
}

std::string SharedRoot(const SiteContext& site) {
  return site.appFolder.substr(0, kSharedRootLength);
}

std::string StatusFilePath(const SiteContext& site, const FedPlant& plant) {
  const std::string& file = plant.statusFile;
  const bool whole = file.size() >= 3 && file[1] == ':' && file[2] == '\\' &&
                     ((file[0] >= 'a' && file[0] <= 'z') || (file[0] >= 'A' && file[0] <= 'Z'));
  return whole ? file : SharedRoot(site) + file;
}

int64_t FeedAge(const DateTime& modified, const DateTime& now) {
  return FloorDiv(now.SecondSerial(), 60) - FloorDiv(modified.SecondSerial(), 60);
}

std::string StatusTimeText(const DateTime& modified) {
  return FormatDate(modified, "dd/mm/yyyy hh:mm:ss");
}

std::string GetDataTxt(const SiteContext& context, int site, int lineNo, int startCol, int length,
                       const std::string& fallback, int mode, const std::vector<FedPlant>& plants) {
  try {
    const FedPlant* plant = FindFedPlant(site, plants);
    if (plant == nullptr) return fallback;
    const std::string path = StatusFilePath(context, *plant);
    const std::optional<DateTime> modified = LookAt(context, path);
    if (!modified) return fallback;
    switch (mode) {
      case 0:
        break;
      case 1:
        return std::to_string(FeedAge(*modified, context.clock.Now()));
      case 2:
        return StatusTimeText(*modified);
      default:
        return {};
    }
    // Not before the file's minute is over: the plant may still be writing it.
    if (FeedAge(*modified, context.clock.Now()) < 1) return fallback;
    return ReadField(context, path, lineNo, startCol, length).value_or(fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::vector<FeedRefresh> RefreshPlantStatus(const SiteContext& site,
                                            const std::vector<FedPlant>& plants) {
  std::vector<FeedRefresh> results(plants.size());
  for (size_t i = 0; i < plants.size(); ++i) {
    const FedPlant& plant = plants[i];
    FeedRefresh& result = results[i];
    result.index = plant.index;
    result.state = kOntime;
    try {
      const std::string path = StatusFilePath(site, plant);
      const std::optional<DateTime> modified = LookAt(site, path);
      const std::string key = "plant feed " + std::string(plant.name);
      if (!modified) {
        // Not on time: not there. The cell keeps its flow and its white.
        result.state = kNoStatusFile;
        site.reporter.Problem(key, key + ": no status file " + path);
        continue;
      }
      site.reporter.Clear(key);
      result.modified = modified;
      const int64_t age = FeedAge(*modified, site.clock.Now());
      if (age > kExpiredAfter) {
        result.background = kExpiredColour;
        result.state = StatusTimeText(*modified) + " (expired)";
      } else if (age > kLateAfter) {
        result.background = kLateColour;
        result.state = StatusTimeText(*modified) + " (late)";
      }
      // An expired plant still shows the flow of its last file.
      if (age >= 1) {
        result.flow = ReadField(site, path, plant.flowLine, plant.flowColumn, plant.flowLength);
      }
    } catch (const std::exception&) {
      // Only allocation can fail here; the plant keeps what it has so far.
    }
  }
  return results;
}

}  // namespace grd
