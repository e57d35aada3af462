// Lines read from the end of a text, against the same lines read forwards and against the line
// rule itself. The first byte of the input sets the size of the first read (2..65 bytes, so that
// lines and their CR LF endings fall across reads); the rest is the text.
#include "platform/backward_lines.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text_lines.h"

namespace grd::fuzz {
namespace {

std::vector<std::string> ReadBackwards(BackwardLineReader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.Previous(line)) lines.insert(lines.begin(), line);
  GRD_FUZZ_CHECK(!reader.failed());
  GRD_FUZZ_CHECK(!reader.Previous(line));  // the start of the text stays the start
  return lines;
}

}  // namespace
}  // namespace grd::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  using namespace grd::fuzz;
  static FuzzSite site;
  if (size == 0) return 0;

  const size_t chunk = 2 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> lines = ModelLines(text);

  GRD_FUZZ_CHECK(SplitLines(text) == lines);
  LineReader forwards(text);
  std::vector<std::string> read;
  for (std::string line; forwards.Next(line);) read.push_back(line);
  GRD_FUZZ_CHECK(read == lines);

  BackwardLineReader backwards(text, chunk);
  GRD_FUZZ_CHECK(ReadBackwards(backwards) == lines);

  // The newest line alone, as the export readers mostly ask.
  BackwardLineReader newest(text, chunk);
  std::string last;
  GRD_FUZZ_CHECK(newest.Previous(last) == !lines.empty());
  if (!lines.empty()) GRD_FUZZ_CHECK(last == lines.back());

  const std::filesystem::path file = site.root() / "c" / "lines.txt";
  site.Write(R"(c:\lines.txt)", text);
  BackwardLineReader fromFile = BackwardLineReader::OpenFile(file);
  GRD_FUZZ_CHECK(!fromFile.failed());
  GRD_FUZZ_CHECK(ReadBackwards(fromFile) == lines);
  LineReader forwardsFromFile = LineReader::OpenFile(file);
  read.clear();
  for (std::string line; forwardsFromFile.Next(line);) read.push_back(line);
  GRD_FUZZ_CHECK(read == lines);
  return 0;
}
