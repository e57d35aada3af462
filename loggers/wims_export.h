// The HWM loggers' CSV exports, "c:\radwin\data\wims\" + File + ".csv": lines of at least four
// ";"-separated fields (date, time of day, pressure, flow), written by the loggers' own software.
//
// Which line counts as a logger's reading:
// - with takeLastLine, the last line;
// - otherwise the last line when its time lies in the wide window (now - 30 min, now + 30 s),
//   else the last recent line (time in (now - 15 min, now + 30 s)) in file order, else the last
//   line.
// Times of day only, no wrap at midnight. A line whose time does not read as "hh:mm[:ss]" (a
// heading, a damaged line) lies in no window. One "now" (the time of day when the export is
// opened) serves the whole choice. The answer depends only on the last line and, past it, on the
// last recent line, so the export is read from its end and no further than needed; what the
// harvest's passes remember of it from minute to minute is in export_lines.h.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/site_context.h"

namespace grd {

// "c:\radwin\data\wims\" + fileStem + ".csv".
std::string WimsExportPath(std::string_view fileStem);

// Field 0..3 of an export line (bytes as read): the text before the first ";", between the first
// and second, between the second and third, and the rest after the third without its last
// character. Empty for a line with too few ";" for the field and for an index outside 0..3.
std::string CutWimsField(std::string_view line, int fieldIndex);

// How long an export that exists but cannot be opened is tried again.
struct ExportRetry {
  // Pauses per export and minute: 100 pauses of 100 ms are 10 s, shared by both harvest passes.
  int pausesPerMinute = 100;
  std::chrono::milliseconds pause{100};
  // Empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

enum class ExportState {
  kLine,        // a line was chosen
  kNoLine,      // the export holds no line
  kMissing,     // there is no export of that name: not tried again
  kUnreadable,  // it exists but could not be opened or read within the retry budget
};

struct WimsLine {
  ExportState state = ExportState::kNoLine;
  std::string line;   // the chosen line, bytes as read (kLine)
  std::string cause;  // why there is none (kMissing, kUnreadable)
};

// The chosen line of a logger's export, read once for all its fields. Gives up at once, after one
// failed attempt, when site.StopRequested(). Never throws. Within a pass over many exports
// (`pass`), their folder is looked at once and an export without a link on its path is opened as
// it stands.
WimsLine ReadWimsLine(const SiteContext& site, std::string_view fileStem, bool takeLastLine,
                      const ExportRetry& retry = {}, const PathResolver::Pass* pass = nullptr);

// One field of the chosen line, converted from the site's code page; the empty text when the
// export is missing, unreadable or holds no line, and for a fieldIndex outside 0..3.
std::string ReadWimsField(const SiteContext& site, std::string_view fileStem, int fieldIndex,
                          bool takeLastLine);

}  // namespace grd
