// The embedded web server: publishes one tree of the site (the dashboards, the chart pages, the
// stations' own folders) read-only over HTTP, so that the pages' links work without an outside
// server.
//
// A server listening on the loopback answers only requests whose Host names it: localhost,
// 127.0.0.1, [::1], its listen address, or the host of the site's public address, each with or
// without the port; any other Host gets 421 (a page elsewhere reaching the hub by DNS rebinding).
// A server on any other address answers every Host.
//
// Only GET and HEAD are served; every other method gets 405. Only the kinds of file the hub
// publishes are served (html, htm, css, js, txt, jpg, jpeg, png, gif, svg, ico): the lists, the
// site file and the batch files that lie in the same tree give 404. "/" redirects to the home
// page when one is set. A request path is decoded, split
// at "/" and looked up below the root through the drive table, without regard to letter case
// like every other path of the hub. It must stay inside the root: a "." or ".." component, a
// backslash, a colon or a NUL gives 400, and a file whose real location (symbolic links
// followed) is outside the root gives 403. A folder gives 404: there is no listing and no index
// page. Pages, stylesheets and text files carry "Cache-Control: no-cache", as they change every
// minute. The hub's temporary files (a page being written) give 404 whatever their name's
// extension. Each request is logged at debug level. A file is sent as it is when the request
// opens it, from the disk straight to the socket: nothing of a file is kept between requests, so
// a page renewed by a rename is served new from the next request on.
//
// No client can take the server from the others, nor the minute cycle's open files: see
// GuardedHttpServer for the connection cap (an eighth of the open-file limit, at most 64), the
// deadline of a request's head, and the refusal of request bodies (a body of a few kilobytes on
// another method is read and dropped before its 405).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/paths.h"

namespace grd {

// What a dynamic route answers (the hub's health and metrics): made on each request, never a file.
struct DynamicAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};  // more, such as Retry-After
};

// A dynamic answer at least this large has its memory given back to the system once it is sent:
// the allocator would otherwise keep the peak of every server thread.
inline constexpr size_t kLargeAnswerBytes = 256 * 1024;

class StaticServer {
 public:
  // root: the published tree, Windows form ('E:\dropbox\'). host and port: where to listen; port
  // 0 takes a free one (see port()). codePage names the charset of the text files, which the hub
  // writes in the site's code page. The resolver must outlive the server.
  StaticServer(std::string root, const PathResolver& paths, std::string host, int port,
               std::string codePage = kDefaultCodePage);
  ~StaticServer();  // stops the server
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  // Binds and listens, then serves on a background thread; requests are accepted as soon as it
  // returns. Throws HubError naming "host:port" when the address cannot be bound, and naming the
  // root when its drive is not in the drive table.
  void Start();
  // Stops listening and waits for the serving thread. Safe to call more than once.
  void Stop();

  // The site's public address ("http://hub.example:6010/"): a loopback listener answers requests
  // that name its host too (with or without its port). Call before Start.
  void AddPublicUrl(const std::string& url);

  // The page that "/" redirects to, by its Windows-form path (the main page); ignored when it
  // does not lie below the root. Call before Start.
  void SetHomePage(const std::string& windowsPath);

  // Answers GET and HEAD of exactly `path` ("/health") with what `route` makes, before any file
  // is looked up; the answer is never cached. Call before Start. The route runs on a server
  // thread and must be quick.
  void AddRoute(std::string path, std::function<DynamicAnswer()> route);
  // The same, given the request's query parameters (decoded; the first of a repeated name). A
  // query that is not CleanQuery gets 400 before the route runs.
  using QueryParameters = std::map<std::string, std::string>;
  void AddRoute(std::string path, std::function<DynamicAnswer(const QueryParameters&)> route);

  // How many requests were answered with each status code since Start.
  std::map<int, uint64_t> RequestsByStatus() const;

  bool running() const;
  // The bound port once started (the one chosen when asked for port 0).
  int port() const;
  // How many connections may be open at once, once started.
  size_t connectionCap() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a listen address is of the loopback: "localhost", "::1", 127.0.0.0/8.
bool IsLoopbackHost(std::string_view host);

// Splits a Host header's value (lower case) into its name ("[::1]" keeps its brackets) and port;
// false when it is no host name with an optional port of 1..65535.
bool SplitHost(std::string_view hostAndPort, std::string& name, std::optional<int>& port);

// The Content-Type of a file name by its extension (any letter case): html, htm, css, js, txt,
// jpg, jpeg, png, gif, svg, ico; nothing for every other name, which is not served. Text types
// carry the charset.
std::optional<std::string> StaticContentType(std::string_view fileName, std::string_view codePage);

// The URL path ("/pusat/program/grd-hub/data/new.html") of a Windows-form path below the
// published root (either without regard to letter case); nothing when it does not lie below it.
std::optional<std::string> PublishedUrlPath(std::string_view root, std::string_view windowsPath);

// The length of the valid UTF-8 sequence at text[pos] (pos < text.size()); 0 when none starts
// there.
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// Whether a decoded request text (a query parameter's name or value) is UTF-8 without a control
// character (below U+0020, U+007F).
bool CleanRequestText(std::string_view text);

// Whether a request's query ("a=1&b=%C3%A9", without the "?") is well formed: printable US-ASCII
// whose "%" each start two hex digits, and whose names and values decode to CleanRequestText. A
// dynamic route refuses any other with 400.
bool CleanQuery(std::string_view query);

// The Windows-form path below the root that a decoded request path names, or nothing when the
// path may not be served: it must start with "/", and no component may be "." or "..", nor hold a
// backslash, a colon or a NUL (the same name would mean something else to Windows). Empty
// components are left out.
std::optional<std::string> PathBelowRoot(std::string_view root, std::string_view requestPath);

}  // namespace grd
