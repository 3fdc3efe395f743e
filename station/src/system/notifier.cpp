#include "system/notifier.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/file_descriptor.h"

namespace station {

namespace {

class CurlHandle {
 public:
  CurlHandle() : handle_(curl_easy_init()) {}
  ~CurlHandle() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* Get() const { return handle_; }

 private:
  CURL* handle_;
};

class CurlList {
 public:
  CurlList() = default;
  ~CurlList() { curl_slist_free_all(list_); }
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  bool Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown) return false;
    list_ = grown;
    return true;
  }
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What a receiver answers is not kept: only its status matters.
std::size_t DiscardAnswer(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

struct Upload {
  const std::string* bytes;
  std::size_t offset = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* userData) {
  auto* upload = static_cast<Upload*>(userData);
  std::size_t left = upload->bytes->size() - upload->offset;
  std::size_t n = std::min(left, size * count);
  std::memcpy(buffer, upload->bytes->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// The options every exchange shares: deadlines, certificates, no signals (the sender is a thread).
void SetCommon(CURL* curl, const NotifierOptions& options, char* errorBuffer) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
}

std::string CurlReason(CURLcode code, const char* errorBuffer) {
  std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  return reason;
}

}  // namespace

DeliveryResult PostWebhook(const std::string& url, const std::string& contentType, const std::string& body,
                           const NotifierOptions& options, const std::vector<std::string>& headers) {
  DeliveryResult result;
  CurlHandle curl;
  CurlList lines;
  if (!curl.Get() || !lines.Append("Content-Type: " + contentType)) {
    result.reason = "libcurl could not start an exchange";
    return result;
  }
  for (const auto& line : headers) {
    if (!lines.Append(line)) {
      result.reason = "libcurl could not start an exchange";
      return result;
    }
  }
  // "Expect: 100-continue" would hold a large body back for a second with receivers that ignore it.
  lines.Append("Expect:");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  SetCommon(curl.Get(), options, errorBuffer);
  curl_easy_setopt(curl.Get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.Get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.Get(), CURLOPT_HTTPHEADER, lines.Get());
  curl_easy_setopt(curl.Get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.Get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.Get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.Get(), CURLOPT_USERAGENT, "dewlark-station");
  curl_easy_setopt(curl.Get(), CURLOPT_WRITEFUNCTION, DiscardAnswer);
  CURLcode code = curl_easy_perform(curl.Get());
  curl_easy_getinfo(curl.Get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (code != CURLE_OK) {
    result.reason = CurlReason(code, errorBuffer);
  } else if (result.status < 200 || result.status > 299) {
    result.reason = "the receiver answered " + std::to_string(result.status);
  } else {
    result.delivered = true;
  }
  return result;
}

MailCredentials ReadMailCredentials(const std::string& path) {
  MailCredentials credentials;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    credentials.error = "cannot read " + path + ": " + std::strerror(errno);
    return credentials;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    credentials.error = path + " is not a file";
    return credentials;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    credentials.error = path + " holds a password but group or others may use it (mode " + mode +
                        "): make it readable by its owner only (chmod 600)";
    return credentials;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      credentials.error = "cannot read " + path + ": " + std::strerror(errno);
      return credentials;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > 65536) {
      credentials.error = path + " is too long for a user name and a password";
      return credentials;
    }
  }
  std::size_t lineEnd = bytes.find('\n');
  std::string user = bytes.substr(0, lineEnd);
  std::string password = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
  if (std::size_t end = password.find('\n'); end != std::string::npos) password.erase(end);
  if (!user.empty() && user.back() == '\r') user.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (user.empty() || password.empty()) {
    credentials.error = path + " holds the user name on its first line and the password on its second";
    return credentials;
  }
  credentials.user = user;
  credentials.password = password;
  return credentials;
}

DeliveryResult SendMail(const std::string& smtpHostPort, const std::string& credentialsFile, const std::string& from,
                        const std::vector<std::string>& to, const std::string& message,
                        const NotifierOptions& options) {
  DeliveryResult result;
  MailCredentials credentials;
  if (!credentialsFile.empty()) {
    credentials = ReadMailCredentials(credentialsFile);
    if (!credentials.error.empty()) {
      result.reason = credentials.error;
      return result;
    }
  }
  if (to.empty()) {
    result.reason = "a mail needs at least one address";
    return result;
  }
  CurlHandle curl;
  CurlList recipients;
  if (!curl.Get()) {
    result.reason = "libcurl could not start an exchange";
    return result;
  }
  for (const auto& address : to) {
    if (!recipients.Append("<" + address + ">")) {
      result.reason = "libcurl could not start an exchange";
      return result;
    }
  }
  // Port 465 speaks TLS from its first byte; any other offers STARTTLS or not.
  bool implicitTls = smtpHostPort.size() > 4 && smtpHostPort.compare(smtpHostPort.size() - 4, 4, ":465") == 0;
  std::string url = (implicitTls ? "smtps://" : "smtp://") + smtpHostPort;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  SetCommon(curl.Get(), options, errorBuffer);
  Upload upload{&message};
  curl_easy_setopt(curl.Get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.Get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // A password never goes over a connection in clear: with one, TLS is required.
  long tls = credentials.user.empty() ? static_cast<long>(CURLUSESSL_TRY) : static_cast<long>(CURLUSESSL_ALL);
  curl_easy_setopt(curl.Get(), CURLOPT_USE_SSL, tls);
  curl_easy_setopt(curl.Get(), CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl_easy_setopt(curl.Get(), CURLOPT_MAIL_RCPT, recipients.Get());
  curl_easy_setopt(curl.Get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl.Get(), CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl.Get(), CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl.Get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  if (!credentials.user.empty()) {
    curl_easy_setopt(curl.Get(), CURLOPT_USERNAME, credentials.user.c_str());
    curl_easy_setopt(curl.Get(), CURLOPT_PASSWORD, credentials.password.c_str());
  }
  CURLcode code = curl_easy_perform(curl.Get());
  curl_easy_getinfo(curl.Get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (code != CURLE_OK) {
    result.reason = CurlReason(code, errorBuffer);
  } else {
    result.delivered = true;
  }
  return result;
}

}  // namespace station
