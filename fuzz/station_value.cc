// A value cut out of a station file at a line and column range. The input is the file; its last
// bytes choose the line, the first column and the length. The cut must be the model's cut of the
// model's line, in UTF-8, and the same whether the bytes are given or read from the file.
#include "stations/station_value.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/code_page.h"

namespace grd::fuzz {
namespace {

constexpr char kCodePage[] = "windows-1252";
constexpr char kStationFile[] = R"(E:\dropbox\Booster\bp01\data\new.txt)";
constexpr char kStationFileAsListed[] = R"(e:\DropBox\BOOSTER\bp01\DATA\New.TXT)";

// The cut as the readers' line counter and the columns rule have it.
std::string ModelCut(const std::vector<std::string>& lines, int line, int start, int length) {
  if (start < 1 || length < 0) return kNoData;
  std::string kept;
  if (line != 0 && !lines.empty()) {
    kept = line < 0 || static_cast<size_t>(line) > lines.size() ? lines.back() : lines[line - 1];
  }
  if (static_cast<size_t>(start) > kept.size()) return {};
  return FromCodePage(std::string_view(kept).substr(start - 1, length), kCodePage);
}

}  // namespace
}  // namespace grd::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  using namespace grd::fuzz;
  static FuzzSite site;

  FuzzedDataProvider input(data, size);
  const int line = input.ConsumeIntegralInRange<int>(-2, 40);
  const int start = input.ConsumeIntegralInRange<int>(-1, 90);
  const int length = input.ConsumeIntegralInRange<int>(-1, 90);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const std::string cut = CutStationValue(bytes, line, start, length, kCodePage);
  GRD_FUZZ_CHECK(cut == ModelCut(ModelLines(bytes), line, start, length));
  GRD_FUZZ_CHECK(IsUtf8(cut));
  // One byte is one character of at most three UTF-8 bytes.
  GRD_FUZZ_CHECK(cut == kNoData || cut.size() <= 3 * static_cast<size_t>(length));

  site.Write(kStationFile, bytes);
  GRD_FUZZ_CHECK(ReadStationValue(site.site(), kStationFileAsListed, line, start, length) == cut);
  GRD_FUZZ_CHECK(ReadStationValue(site.site(), R"(E:\dropbox\Booster\bp02\data\new.txt)", line,
                                  start, length) == kNoData);
  return 0;
}
