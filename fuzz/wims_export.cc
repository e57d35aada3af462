// An HWM logger's export: the line chosen as the logger's reading and the fields cut from it. The
// input is the export; its last bytes set the time of day when it is read and whether the last
// line is taken as it stands. The choice must be the model's choice, made from all the lines read
// forwards, and each field the model's cut.
#include "loggers/wims_export.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/code_page.h"
#include "platform/patterns.h"

namespace grd::fuzz {
namespace {

constexpr char kExport[] = R"(c:\radwin\data\wims\HW01.csv)";

bool Within(const std::string& line, int now, int before) {
  const std::optional<int> t = ParseTimeOfDay(CutWimsField(line, 1));
  return t && now - before < *t && *t < now + 30;
}

const std::string& ModelChoice(const std::vector<std::string>& lines, int now, bool takeLast) {
  if (takeLast || Within(lines.back(), now, 30 * 60)) return lines.back();
  for (size_t i = lines.size() - 1; i-- > 0;) {
    if (Within(lines[i], now, 15 * 60)) return lines[i];
  }
  return lines.back();
}

// Fields 0..2 hold no ";"; with three of them the four fields give the line back, all but the
// character after the last field that the cut drops.
void CheckFields(const std::string& line) {
  GRD_FUZZ_CHECK(CutWimsField(line, -1).empty() && CutWimsField(line, 4).empty());
  std::string fields[4];
  for (int i = 0; i < 4; ++i) fields[i] = CutWimsField(line, i);
  for (int i = 0; i < 3; ++i) GRD_FUZZ_CHECK(fields[i].find(';') == std::string::npos);
  size_t separators = 0;
  for (char c : line) separators += c == ';';
  if (separators < 3) {
    GRD_FUZZ_CHECK(fields[3].empty());
    return;
  }
  const std::string joined = fields[0] + ";" + fields[1] + ";" + fields[2] + ";" + fields[3];
  GRD_FUZZ_CHECK(line.size() >= joined.size() && line.size() <= joined.size() + 1);
  GRD_FUZZ_CHECK(line.compare(0, joined.size(), joined) == 0);
}

}  // namespace
}  // namespace grd::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  using namespace grd::fuzz;
  static FuzzSite site;

  FuzzedDataProvider input(data, size);
  const int now = input.ConsumeIntegralInRange<int>(0, 86399);
  const bool takeLast = input.ConsumeBool();
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  site.clock().Set(DateTime{2020, 12, 7, now / 3600, now / 60 % 60, now % 60});
  site.Write(kExport, bytes);

  const std::vector<std::string> lines = ModelLines(bytes);
  const WimsLine chosen = ReadWimsLine(site.site(), "HW01", takeLast);
  if (lines.empty()) {
    GRD_FUZZ_CHECK(chosen.state == ExportState::kNoLine);
    GRD_FUZZ_CHECK(ReadWimsField(site.site(), "HW01", 0, takeLast).empty());
    return 0;
  }
  GRD_FUZZ_CHECK(chosen.state == ExportState::kLine);
  GRD_FUZZ_CHECK(chosen.line == ModelChoice(lines, now, takeLast));
  for (int field = 0; field < 4; ++field) {
    const std::string value = ReadWimsField(site.site(), "HW01", field, takeLast);
    GRD_FUZZ_CHECK(value == FromCodePage(CutWimsField(chosen.line, field)));
    GRD_FUZZ_CHECK(IsUtf8(value));
  }
  for (const std::string& line : lines) CheckFields(line);
  GRD_FUZZ_CHECK(ReadWimsLine(site.site(), "HW02", takeLast).state == ExportState::kMissing);
  return 0;
}
