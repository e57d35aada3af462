/*
 * Sends one NotifyMessage per call, as mail over SMTP or as a JSON POST, both through libcurl.
 * Transfer holds one easy handle with the options both share: URL, timeouts, an error buffer and a
 * progress callback that aborts the transfer while the cancel flag is set. Secret files are read
 * anew on each send, and any error returned first passes through WithoutSecrets, so neither a
 * password nor a secret header line reaches the caller. An empty string means the message went
 * out.
 */
#include "alarms/notify/notify_sender.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace grd {
namespace {

// curl_global_init runs once per process, from the first sender's constructor, before any handle
// is made.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
  const std::string* text;
  size_t offset = 0;
};

// Hands libcurl the text piece by piece; returning 0 ends the upload. Example: 100 bytes and room
// for 64 give 64, then 36, then 0.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* data) {
  Upload& upload = *static_cast<Upload*>(data);
  const size_t room = size * count;
  const size_t left = upload.text->size() - upload.offset;
  const size_t n = std::min(room, left);
  std::memcpy(buffer, upload.text->data() + upload.offset, n);
  upload.offset += n;
  return n;
}

// Consumes the receiver's answer, which libcurl would otherwise write to stdout.
size_t DiscardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero result makes libcurl abort the transfer under way.
int CheckCancel(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(data)->load() ? 1 : 0;
}

// One easy handle with the options every attempt shares, freed with its lists.
class Transfer {
 public:
  // When curl_easy_init fails, curl_ stays null and every option is skipped; callers check get()
  // before using it.
  Transfer(const NotifyChannel& channel, std::atomic<bool>& cancel) : curl_(curl_easy_init()) {
    if (!curl_) return;
    errorText_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_URL, channel.url.c_str());
    // Keeps libcurl from using signals for its timeouts, as a thread other than the main one
    // needs.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(channel.timeoutSeconds));
    // The connect timeout is at most 10 s, and never more than the whole attempt's timeout.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(std::min(channel.timeoutSeconds, 10)));
    // The buffer is a member, so it lives as long as the handle that writes into it.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText_);
    // Progress must be switched on, or the cancel callback is never called.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &cancel);
  }
  ~Transfer() {
    if (curl_) curl_easy_cleanup(curl_);
    // The lists are freed after the handle, which uses them until it is cleaned up.
    for (curl_slist* list : lists_) curl_slist_free_all(list);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* get() const { return curl_; }

  // Each list is kept for the destructor; libcurl uses it without copying.
  curl_slist* List(const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    for (const std::string& item : items) list = curl_slist_append(list, item.c_str());
    lists_.push_back(list);
    return list;
  }

  // "" when the transfer went through, else libcurl's words for why not.
  std::string Perform() {
    const CURLcode code = curl_easy_perform(curl_);
    if (code == CURLE_OK) return "";
    std::string text = curl_easy_strerror(code);
    // libcurl's detail is added only when it says more than the code's own text.
    if (errorText_[0] != '\0' && text != errorText_) text += ": " + std::string(errorText_);
    return text;
  }

 private:
  CURL* curl_;
  std::vector<curl_slist*> lists_;
  char errorText_[CURL_ERROR_SIZE];
};

// The domain of a mail address, for the Message-ID.
std::string MailDomain(std::string_view address) {
  // The text after the last '@'. A missing '@', an empty domain or any character other than
  // letters, digits, '.' and '-' gives "grd-hub": "duty@ex ample.org" yields "grd-hub".
  const size_t at = address.rfind('@');
  std::string domain(at == std::string_view::npos ? "" : address.substr(at + 1));
  for (char c : domain) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return "grd-hub";
  }
  return domain.empty() ? "grd-hub" : domain;
}

}  // namespace

NotifySender::~NotifySender() = default;

CurlNotifySender::CurlNotifySender() { InitCurlOnce(); }

std::string CurlNotifySender::Send(const NotifyChannel& channel, const NotifyMessage& message,
                                   std::string_view hub, std::time_t when) {
  // Every channel that is not e-mail is sent as a webhook.
  return channel.kind == NotifyKind::kEmail ? SendMail(channel, message, hub, when)
                                            : SendWebhook(channel, message, hub);
}

std::string CurlNotifySender::SendMail(const NotifyChannel& channel, const NotifyMessage& message,
                                       std::string_view hub, std::time_t when) {
  std::string error;
  std::string password;
  // A password file that cannot be read fails the send before any connection is made.
  if (!channel.passwordFile.empty()) {
    std::optional<std::string> read = ReadSecretFile(channel.passwordFile, error);
    if (!read) return error;
    password = read->substr(0, read->find_first_of("\r\n"));  // its first line
  }
  Transfer transfer(channel, cancel_);
  if (!transfer.get()) return "cannot start a mail transfer";
  CURL* curl = transfer.get();

  // Each thread seeds its own generator. The id joins the send time, a running count and a random
  // number, so two messages in one second still differ.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string messageId = std::to_string(when) + "." + std::to_string(++sequence_) + "." +
                                std::to_string(random() % 1000000000) + "@" +
                                MailDomain(channel.from);
  const std::string text =
      NotifyMailText(message, hub, channel.from, channel.to, MailDate(when), messageId);
  Upload upload{&text};

  // SMTP envelope addresses go in angle brackets.
  const std::string from = "<" + channel.from + ">";
  std::vector<std::string> recipients;
  for (const std::string& address : channel.to) recipients.push_back("<" + address + ">");
  // Limits the URL to the mail schemes.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, transfer.List(recipients));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // smtps:// is TLS from the start; smtp:// upgrades with STARTTLS or fails, unless the site
  // turned that off (a relay on this machine).
  const bool tls = channel.url.rfind("smtps://", 0) == 0 || channel.starttls;
  curl_easy_setopt(curl, CURLOPT_USE_SSL,
                   static_cast<long>(tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  if (!channel.user.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, channel.user.c_str());
  if (!channel.passwordFile.empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  // The password is cut from libcurl's error text.
  return WithoutSecrets(transfer.Perform(), {password});
}

std::string CurlNotifySender::SendWebhook(const NotifyChannel& channel,
                                          const NotifyMessage& message, std::string_view hub) {
  std::string error;
  // Content-Type comes first, then the site file's headers, then the secret ones.
  std::vector<std::string> headers{"Content-Type: application/json"};
  headers.insert(headers.end(), channel.headers.begin(), channel.headers.end());
  std::vector<std::string> secrets;
  if (!channel.headerFile.empty()) {
    std::optional<std::string> read = ReadSecretFile(channel.headerFile, error);
    if (!read) return error;
    std::istringstream lines(*read);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const size_t colon = line.find(':');
      // The error does not quote the line, so a secret header stays out of it. Both the whole line
      // and its value count as secrets.
      if (colon == std::string::npos || colon == 0) {
        return "a line of the header file '" + channel.headerFile.string() +
               "' is not a header line ('Name: value')";
      }
      headers.push_back(line);
      secrets.push_back(line);
      const size_t value = line.find_first_not_of(' ', colon + 1);
      if (value != std::string::npos) secrets.push_back(line.substr(value));
    }
  }
  Transfer transfer(channel, cancel_);
  if (!transfer.get()) return "cannot start a web transfer";
  CURL* curl = transfer.get();
  const std::string body = NotifyWebhookBody(message, hub);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.List(headers));
  // libcurl does not copy POSTFIELDS; body lives until Perform returns, and its size is given
  // explicitly.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardAnswer);
  std::string failure = transfer.Perform();
  if (failure.empty()) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that went through but got no 2xx answer is a failure too; a missing status reads
    // as 0.
    if (status < 200 || status > 299)
      failure = "the receiver answered HTTP " + std::to_string(status);
  }
  return WithoutSecrets(std::move(failure), secrets);
}

// Reads the whole file as bytes and strips trailing line ends; on failure error gets the file and
// the system's reason.
std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read the secret file '" + file.string() + "': " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // Secrets under three characters are skipped, so a short value does not mask ordinary words.
    if (secret.size() < 3) continue;
    // The search resumes past the "***" just written. Example: "login abc refused" with secret
    // "abc" becomes "login *** refused".
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace grd
