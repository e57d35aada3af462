#include "web/logger_graphs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "loggers/log_line.h"
#include "loggers/wims_export.h"
#include "platform/atomic_writer.h"
#include "platform/code_page.h"
#include "platform/file_identity.h"
#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/publish_counters.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "web/chart_rows.h"
#include "web/html_text.h"

namespace grd {
namespace {

constexpr char kTask[] = "DrawLoggerGraphs";
constexpr char kChartTask[] = "WriteLoggerChart";
// Pauses for unreadable exports in one run of all pages: a run never waits more than 2 s.
constexpr int kRunPauses = 20;
// Enough for every logger of a site a hundred times the utility's size.
constexpr size_t kMostKeptPages = 4096;
// Export bytes read at once for the check sum of the lines a page holds.
constexpr size_t kSumBlock = 256 * 1024;

// ---- The page ----

// The page's bytes are written in blocks of this size.
constexpr size_t kPageBlock = ChartRowStream::kBlock;

// What one run of the pages reuses from page to page.
struct ChartWork {
  ChartRowStream rows;
  std::string text;     // lines in UTF-8 before conversion
  std::string head;     // lines 1 to 12 in the code page
  std::string pending;  // page bytes not yet written
  // The check sum of export bytes, and the bytes read for it.
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> sum{XXH3_createState(), &XXH3_freeState};
  std::unique_ptr<char[]> sumBlock{new char[kSumBlock]};
};

// Page bytes into the temporary file, a block at a time.
class PageOut {
 public:
  PageOut(FileReplacement& file, std::string& buffer) : file_(file), buffer_(buffer) {
    buffer_.clear();
  }
  void Put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kPageBlock) Flush();
    if (bytes.size() >= kPageBlock) {
      file_.Write(bytes);
    } else {
      buffer_ += bytes;
    }
  }
  void Flush() {
    if (!buffer_.empty()) file_.Write(buffer_);
    buffer_.clear();
  }

 private:
  FileReplacement& file_;
  std::string& buffer_;
};

// Lines, each ended by CR LF, converted into the code page as one block (every line ends in
// US-ASCII, so the block converts as its lines would one by one).
void EncodeLines(std::initializer_list<std::string_view> lines, const CodePage& codePage,
                 std::string& text, std::string& out) {
  text.clear();
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  out.clear();
  codePage.EncodeAppend(text, out);
}

void BuildHead(std::string_view chartLoader, const CodePage& codePage, ChartWork& work) {
  const std::string loader = "src = \"" + EscapeHtml(chartLoader) + "\"></script>";
  EncodeLines({"<html>", "<head>", "<meta http-equiv=\"refresh\" content=\"300\">",
               "<script type=\"text/javascript\"", loader, "<script type=\"text/javascript\">",
               "google.charts.load('current', {'packages':['corechart']});",
               "google.setOnLoadCallback(drawAnalog);", "google.setOnLoadCallback(drawDigital);",
               "function drawAnalog() {", "var data = google.visualization.arrayToDataTable([",
               "['Time', 'Press (kg/cm) )','Press (kg/cm))'],"},
              codePage, work.text, work.head);
}

void PutTail(std::string_view locationName, const CodePage& codePage, ChartWork& work,
             PageOut& out) {
  const std::string title =
      "title: 'GRAFIK ANALOG LOGGER " + EscapeJsSingleQuoted(UpperCaseLatin(locationName)) + " ',";
  std::string tail;
  EncodeLines({"]);",
               "var options = {",
               title,
               "width:1200,",
               "height:500,",
               "curveType: 'function',",
               "legend: { position: 'bottom' }",
               "};",
               "var chart = new "
               "google.visualization.LineChart(document.getElementById('Analog_chart_div'));",
               "chart.draw(data, options);",
               "}",
               "</script>",
               "</head>",
               "<body>",
               "<table class=\"columns\">",
               "<tr>",
               "<td><div id=\"Analog_chart_div\" style=\"border: 1px solid #ccc\"></div></td>",
               "</tr>",
               "</table>",
               "</body>",
               "</html>"},
              codePage, work.text, tail);
  out.Put(tail);
}

// ---- What a page was written from ----

// What a page was written from, and the page as it was left.
struct KeptPage {
  FileIdentity source;         // the export as it was read
  bool sourceVouches = false;  // its time vouches for its content, and it did not change meanwhile
  FileIdentity page;
  std::string location;
  std::string loader;
  std::string codePage;
  // The page's bytes [0, wholeLinesPageEnd) are its head and the rows of the export's bytes
  // [0, wholeLinesEnd), which end with a whole line and whose check sum is wholeLinesSum: an
  // export whose first wholeLinesEnd bytes still give that sum goes on from there (it grew, or
  // it is as it was).
  off_t wholeLinesEnd = 0;
  off_t wholeLinesPageEnd = 0;
  XXH128_hash_t wholeLinesSum{};

  bool Matches(const KeptPage& other) const {
    return source == other.source && location == other.location && loader == other.loader &&
           codePage == other.codePage;
  }
};

class KeptPages {
 public:
  std::optional<KeptPage> Find(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(host);
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(const std::string& host, KeptPage page) {
    std::lock_guard lock(mutex_);
    if (pages_.size() >= kMostKeptPages && pages_.count(host) == 0) pages_.clear();
    pages_[host] = std::move(page);
  }
  void Forget(const std::string& host) {
    std::lock_guard lock(mutex_);
    pages_.erase(host);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, KeptPage> pages_;  // by the page's host path
};

KeptPages& Kept() {
  static KeptPages pages;
  return pages;
}

// Whether the folder that will hold `file` lies inside `folder`, links followed.
bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const std::filesystem::path parent = std::filesystem::weakly_canonical(file.parent_path(), error);
  return !error && IsWithin(base, parent);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Adds bytes [from, to) of the file open as `fd` to the check sum. False when the file ends
// before `to` or cannot be read.
bool AddToSum(int fd, off_t from, off_t to, ChartWork& work) {
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - from, kSumBlock));
    ssize_t got;
    do {
      got = ::pread(fd, work.sumBlock.get(), want, from);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    XXH3_128bits_update(work.sum.get(), work.sumBlock.get(), static_cast<size_t>(got));
    from += got;
  }
  return true;
}

// Whether the export open as `fd` (now `source`) begins with the lines the kept page holds, byte
// for byte: it is the export the page was written from, grown or as it was. The proof is the
// check sum of those bytes read again; an export rewritten in place, truncated and grown again,
// or replaced by another file is read again whole. On true the check sum stands at the end of
// the kept lines, for the rows that follow.
bool StartsWithKeptLines(const KeptPage& kept, const FileIdentity& source, int fd,
                         ChartWork& work) {
  if (kept.wholeLinesEnd <= 0 || !kept.sourceVouches || source.size < kept.wholeLinesEnd) {
    return false;
  }
  XXH3_128bits_reset(work.sum.get());
  return AddToSum(fd, 0, kept.wholeLinesEnd, work) &&
         XXH128_isEqual(XXH3_128bits_digest(work.sum.get()), kept.wholeLinesSum);
}

// A new page that starts with the kept page's head and rows, when the page is as it was left.
bool StartFromKeptPage(const std::filesystem::path& pageHost, const KeptPage& kept,
                       FileReplacement& page) {
  const Descriptor old(::open(pageHost.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info;
  if (old.get() < 0 || ::fstat(old.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !(IdentityOfStatus(info) == kept.page)) {
    return false;
  }
  return page.CopyFrom(old.get(), 0, kept.wholeLinesPageEnd);
}

// ---- Reading the export ----

enum class ExportRead { kRead, kMissing, kUnreadable };

// The page with the rows of the export: from the kept page on, for an export that only grew
// since it was written, else from the start. The rows' marks go to `wanted`. kMissing when there
// is no file of that name; on kUnreadable `page` is to be thrown away.
ExportRead WritePageWithRows(const std::filesystem::path& exportHost,
                             const std::filesystem::path& pageHost, const std::string& pagePath,
                             const std::optional<KeptPage>& kept, const CodePage& codePage,
                             ChartWork& work, KeptPage& wanted,
                             std::optional<FileReplacement>& page, std::string& cause) {
  page.reset();
  struct stat info;
  if (::stat(exportHost.c_str(), &info) != 0) {
    const int error = errno;
    cause = std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? ExportRead::kMissing : ExportRead::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    cause = "not a normal file";
    return ExportRead::kUnreadable;
  }
  const Descriptor source(OpenNormalFile(exportHost, &info));
  if (source.get() < 0) {
    cause = "cannot be opened or read";
    return ExportRead::kUnreadable;
  }
  const FileIdentity identity = IdentityOfStatus(info);
  const bool settled = identity.Settled();  // judged before the read

  off_t from = 0;
  off_t pageBytes = 0;
  if (kept && kept->codePage == wanted.codePage && kept->loader == wanted.loader &&
      StartsWithKeptLines(*kept, identity, source.get(), work)) {
    page.emplace(pageHost, pagePath);
    if (StartFromKeptPage(pageHost, *kept, *page)) {
      from = kept->wholeLinesEnd;
      pageBytes = kept->wholeLinesPageEnd;
    } else {
      page.reset();
    }
  }
  if (!page) page.emplace(pageHost, pagePath);
  PageOut out(*page, work.pending);
  if (from == 0) {
    XXH3_128bits_reset(work.sum.get());
    out.Put(work.head);
    pageBytes = static_cast<off_t>(work.head.size());
  }
  if (!work.rows.Convert(source.get(), from, info.st_size, codePage,
                         [&out](std::string_view bytes) { out.Put(bytes); })) {
    cause = "cannot be opened or read";
    return ExportRead::kUnreadable;
  }
  out.Flush();
  Published().chartExportBytesConverted += static_cast<uint64_t>(info.st_size - from);
  wanted.source = identity;
  wanted.sourceVouches = settled;
  wanted.wholeLinesEnd = work.rows.wholeLinesEnd();
  wanted.wholeLinesPageEnd = pageBytes + static_cast<off_t>(work.rows.wholeLinesPageBytes());
  // The sum goes on from the lines already summed; a read that fails leaves nothing to go on from.
  if (AddToSum(source.get(), from, wanted.wholeLinesEnd, work)) {
    wanted.wholeLinesSum = XXH3_128bits_digest(work.sum.get());
  } else {
    wanted.wholeLinesEnd = 0;
  }
  return ExportRead::kRead;
}

ChartOutcome WriteChart(const SiteContext& site, std::string_view fileStem,
                        std::string_view locationName, std::string_view chartLoader,
                        const ChartRetry& retry, int& pausesLeft, ChartWork& work) {
  const std::string key = "chart " + std::string(fileStem);
  const std::string pagePath = LoggerChartPath(site, fileStem);
  const std::string exportPath = WimsExportPath(fileStem);
  const auto fail = [&](ChartOutcome outcome, const std::string& message) {
    site.reporter.Problem(key, std::string(kChartTask) + ": " + message);
    return outcome;
  };

  const std::string refused = RefusedChartStem(fileStem);
  if (!refused.empty()) {
    return fail(ChartOutcome::kRefused,
                "logger File \"" + Excerpt(fileStem) + "\" " + refused + "; it gets no chart page");
  }
  std::filesystem::path pageHost;
  try {
    pageHost = site.paths().Resolve(pagePath);
    if (!LiesInside(site.paths().Resolve(ChartFolder(site)), pageHost)) {
      return fail(ChartOutcome::kRefused,
                  pagePath + " leads outside " + ChartFolder(site) + "; it is not written");
    }
  } catch (const std::exception& e) {
    return fail(ChartOutcome::kFailed, e.what());
  }
  const std::string pageKey = pageHost.string();

  std::filesystem::path exportHost;
  std::string cause;
  bool refusedExport = false;  // a link out of the drive folder: no wait makes it readable
  try {
    exportHost = site.paths().Resolve(exportPath);
    refusedExport = true;
    site.files.RequireInsideDrive(exportPath);
    refusedExport = false;
  } catch (const std::exception& e) {
    cause = e.what();
  }
  const std::optional<FileIdentity> source =
      cause.empty() ? IdentityOf(exportHost, true) : std::nullopt;
  KeptPage wanted;
  wanted.source = source.value_or(FileIdentity{});
  wanted.location = std::string(locationName);
  wanted.loader = std::string(chartLoader);
  wanted.codePage = site.codePage;

  // The page as this process left it, from the same export: its bytes stand; only its time moves.
  const std::optional<KeptPage> kept = Kept().Find(pageKey);
  if (source && kept && kept->sourceVouches && kept->Matches(wanted) &&
      IdentityOf(pageHost, false) == kept->page) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::utimensat(AT_FDCWD, pageHost.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
      if (const std::optional<FileIdentity> page = IdentityOf(pageHost, false)) {
        KeptPage touched = *kept;
        touched.page = *page;
        Kept().Keep(pageKey, std::move(touched));
        site.reporter.Clear(key);
        return ChartOutcome::kUnchanged;
      }
    }
  }
  Kept().Forget(pageKey);

  try {
    const CodePage& codePage = CodePage::Find(site.codePage);
    BuildHead(chartLoader, codePage, work);
    ExportRead read = ExportRead::kUnreadable;
    std::optional<FileReplacement> page;
    for (;;) {
      if (cause.empty()) {
        read = WritePageWithRows(exportHost, pageHost, pagePath, kept, codePage, work, wanted, page,
                                 cause);
      }
      if (read == ExportRead::kRead || exportHost.empty() || refusedExport ||
          read == ExportRead::kMissing || pausesLeft <= 0 || site.StopRequested()) {
        break;
      }
      if (retry.sleep) {
        retry.sleep(retry.pause);
      } else {
        std::this_thread::sleep_for(retry.pause);
      }
      --pausesLeft;
      cause.clear();
    }
    if (read != ExportRead::kRead) {
      // Rows read before a failure may be damaged: the page gets none.
      page.emplace(pageHost, pagePath);
      page->Write(work.head);
    }
    PageOut out(*page, work.pending);
    PutTail(locationName, codePage, work, out);
    out.Flush();
    // A thousand pages of a megabyte every five minutes: each is written again in five minutes,
    // so it is not flushed to the disk one by one (the rename still keeps readers whole).
    page->SetFlush(false);
    page->Commit();
    if (read != ExportRead::kRead) {
      return fail(ChartOutcome::kNoData,
                  exportPath + ": " + cause + "; the chart page " + pagePath + " has no data rows");
    }
  } catch (const std::exception& e) {
    return fail(ChartOutcome::kFailed, e.what());
  }

  // The page stands for the export (left as it is while the export stays the same file, gone on
  // from while the export begins with the lines it holds) only when the export is the same after
  // the read and the check sum as when it was opened, and its times vouched for its content then.
  if (const std::optional<FileIdentity> page = IdentityOf(pageHost, false)) {
    wanted.page = *page;
    wanted.sourceVouches = wanted.sourceVouches && IdentityOf(exportHost, true) == wanted.source;
    Kept().Keep(pageKey, std::move(wanted));
  }
  site.reporter.Clear(key);
  return ChartOutcome::kWritten;
}

void CountChartPage(ChartOutcome outcome) {
  switch (outcome) {
    case ChartOutcome::kWritten:
      ++Published().chartPagesWritten;
      break;
    case ChartOutcome::kUnchanged:
      ++Published().chartPagesUnchanged;
      break;
    default:
      ++Published().chartPagesFailed;
      break;
  }
}

void DrawRows(const SiteContext& site, std::string_view chartLoader, const ChartRetry& retry) {
  // No chart folder, no pages: said once, not once per logger.
  bool folder = false;
  std::string folderProblem;
  try {
    folder = site.files.IsFolder(ChartFolder(site));
    if (!folder) folderProblem = ChartFolder(site) + " is missing";
  } catch (const std::exception& e) {
    folderProblem = e.what();
  }
  if (folder) {
    site.reporter.Clear(kTask);
  } else {
    site.reporter.Problem(kTask,
                          std::string(kTask) + ": " + folderProblem + "; no chart page is written");
  }

  Database database = OpenWorkingList(site, "LOGERLST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Logger");
  int pausesLeft = kRunPauses;
  ChartWork work;
  while (!records.eof()) {
    if (FieldValueToText(records.Get("Tipe")) == "HWM") {
      const std::string lokasi = FieldValueToText(records.Get("lokasi"));
      AppendLoggerLine(site, "Graphing -" + lokasi);
      if (folder) {
        int pauses = std::min(retry.pausesPerExport, pausesLeft);
        const int granted = pauses;
        const ChartOutcome outcome = WriteChart(site, FieldValueToText(records.Get("File")), lokasi,
                                                chartLoader, retry, pauses, work);
        CountChartPage(outcome);
        pausesLeft -= granted - pauses;
      }
    }
    records.MoveNext();
  }
  records.Close();
  database.Close();
}

}  // namespace

std::string ChartFolder(const SiteContext& site) { return site.DataFolder() + "\\radwin"; }

std::string LoggerChartPath(const SiteContext& site, std::string_view fileStem) {
  return ChartFolder(site) + "\\" + std::string(fileStem) + ".html";
}

std::string RefusedChartStem(std::string_view fileStem) {
  if (fileStem.find('\0') != std::string_view::npos) return "holds a NUL";
  if (!fileStem.empty() && (fileStem.front() == '\\' || fileStem.front() == '/')) {
    return "is absolute";
  }
  if (fileStem.find(':') != std::string_view::npos) return "names a drive";
  // Windows drops trailing dots and blanks from a name, so "..." and ".. " climb as ".." does.
  size_t start = 0;
  while (start <= fileStem.size()) {
    size_t end = fileStem.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = fileStem.size();
    const std::string_view part = fileStem.substr(start, end - start);
    const bool dotsOnly = part.find_first_not_of(". ") == std::string_view::npos;
    if (dotsOnly && std::count(part.begin(), part.end(), '.') >= 2) return "has a \"..\" component";
    start = end + 1;
  }
  return {};
}

ChartOutcome WriteLoggerChart(const SiteContext& site, std::string_view fileStem,
                              std::string_view locationName, std::string_view chartLoader,
                              const ChartRetry& retry) {
  int pausesLeft = retry.pausesPerExport;
  ChartWork work;
  return WriteChart(site, fileStem, locationName, chartLoader, retry, pausesLeft, work);
}

void DrawLoggerGraphs(const SiteContext& site, std::string_view chartLoader,
                      const ChartRetry& retry) {
  try {
    DrawRows(site, chartLoader, retry);
  } catch (const HubError& e) {
    if (!e.task().empty()) throw;
    throw e.WithTask(kTask);
  }
  AppendLogLine(site, "Graphing completed ..");
}

}  // namespace grd
