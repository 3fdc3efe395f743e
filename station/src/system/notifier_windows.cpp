#include "system/notifier.h"

// windows.h before winhttp.h: WinHTTP's header uses its types without including it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include "core/alert_message.h"

namespace station {

namespace {

constexpr char kNoMail[] = "mail is not available in the Windows build; use a webhook";
// WinHTTP checks a server's certificate against Windows' certificate store only: a file of
// certificates cannot be added to that check for one request.
constexpr char kNoCaFile[] =
    "a CA file is not available in the Windows build, which trusts the certificates in Windows' store: "
    "add the receiver's certificate there (certutil -user -addstore Root FILE) and leave --ca-file out";

// One owner per HINTERNET: the session, the connection and the request are each closed by their
// own owner, in the reverse order of their making since they are declared in that order.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// WinHTTP takes only wide strings; the station's text is UTF-8 (and ASCII by the time a URL or a
// header reaches here). Empty for a text that is not UTF-8.
std::wstring Widen(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int size = static_cast<int>(text.size());
  int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), wide);
  return out;
}

std::string Narrow(const wchar_t* text, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Words for the WinHTTP errors a delivery meets most, for when the system has no text for them
// (Wine's winhttp.dll carries no message table).
struct ErrorWords {
  DWORD code;
  const char* words;
};
constexpr ErrorWords kErrorWords[] = {
    {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "a connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection with the server was reset or ended"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's answer is not HTTP"},
    {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate was refused"},
    // Wine reports every refused certificate as this one.
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
     "the secure connection could not be set up: Windows does not trust the server's certificate, or no TLS "
     "version is shared"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "the server's certificate is signed by an authority Windows does not trust"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the server's certificate names another host"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the server's certificate has expired or is not valid yet"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL is not http:// or https://"},
    {ERROR_WINHTTP_INVALID_URL, "the URL is not valid"},
};

// The system's text for `code`. WinHTTP's own codes (12001 to 12188) have their texts in
// winhttp.dll's message table, not in the system's, so that module is asked first.
std::string ErrorText(DWORD code) {
  wchar_t buffer[512];
  DWORD length = 0;
  bool winhttpCode = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  if (HMODULE module = winhttpCode ? GetModuleHandleW(L"winhttp.dll") : nullptr) {
    length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0, buffer,
                            static_cast<DWORD>(std::size(buffer)), nullptr);
  }
  if (length == 0) {
    length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                            static_cast<DWORD>(std::size(buffer)), nullptr);
  }
  std::string text = length > 0 ? Narrow(buffer, static_cast<int>(length)) : std::string();
  // The system's texts end in ".\r\n"; the reason is a part of a sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    for (const ErrorWords& row : kErrorWords) {
      if (row.code == code) text = row.words;
    }
  }
  if (text.empty()) text = "error";
  return text + " (error " + std::to_string(code) + ")";
}

std::string LastErrorText(const char* what) {
  return std::string(what) + ": " + ErrorText(GetLastError());
}

// What the certificate check found wrong, in the words of the flags WinHTTP hands its status
// callback: its error code alone says only that the secure channel failed.
struct CertificateProblem {
  DWORD flags = 0;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || !information || length < sizeof(DWORD)) {
    return;
  }
  // The context comes back as the integer it was set as (WINHTTP_OPTION_CONTEXT_VALUE below).
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  reinterpret_cast<CertificateProblem*>(context)->flags |= *static_cast<const DWORD*>(information);
}

std::string CertificateWords(DWORD flags) {
  struct Row {
    DWORD flag;
    const char* words;
  };
  static constexpr Row kRows[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "is signed by an authority Windows does not trust (add it to the certificate store)"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "names another host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "has expired or is not valid yet"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "was revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "could not be checked for revocation"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "is not for a server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "is not valid"},
  };
  std::string words;
  for (const Row& row : kRows) {
    if ((flags & row.flag) == 0) continue;
    words += words.empty() ? "the server's certificate " : ", ";
    words += row.words;
  }
  return words;
}

// Milliseconds as WinHTTP's timeouts take them: an int, where 0 would mean no limit at all.
int TimeoutMilliseconds(std::chrono::milliseconds duration) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, INT_MAX));
}

// %XX in a URL's user name and password stand for their bytes, as browsers and curl read them.
std::string PercentDecoded(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Bytes outside ASCII as %XX, as a browser sends them: WinHTTP narrows a wide URL through the
// ANSI code page, which turns what it cannot hold into question marks (UTF-8 is the ANSI code
// page only from Windows 10 1903 on, and only where the manifest asks for it).
std::string AsciiUrl(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// A header line whose value is not ASCII, with its value as RFC 2047 encoded words (at most 45
// bytes of text each, 72 characters with their frame, cut between UTF-8 characters, separated by
// blanks on the one line). WinHTTP narrows wide header text through the ANSI code page, as it does
// the URL, so UTF-8 cannot reach the wire as it is everywhere; receivers such as ntfy decode these
// words.
std::string AsciiHeaderLine(const std::string& line) {
  if (IsAscii(line)) return line;
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return AsciiUrl(line);
  std::string_view value = std::string_view(line).substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string out = line.substr(0, colon) + ":";
  constexpr std::size_t kMostBytes = 45;
  while (!value.empty()) {
    std::size_t take = std::min(kMostBytes, value.size());
    while (take < value.size() && take > 0 && (static_cast<unsigned char>(value[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min(kMostBytes, value.size());
    out += " =?UTF-8?B?" + Base64(value.substr(0, take)) + "?=";
    value.remove_prefix(take);
  }
  return out;
}

// The parts of a webhook's URL that the WinHTTP calls take.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;          // with its query, without its fragment (which stays with the sender)
  std::string authorization;  // "Basic ..." when the URL holds user:password@
  std::string error;
};

std::string Part(const wchar_t* text, DWORD length) {
  return text && length > 0 ? Narrow(text, static_cast<int>(length)) : std::string();
}

Target CrackTarget(const std::string& url) {
  Target target;
  std::wstring wide = Widen(AsciiUrl(url));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask for pointers into the URL itself, each with its length.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    target.error = "not a webhook URL: " + ErrorText(GetLastError());
    return target;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    target.error = "not an http:// or https:// URL";
    return target;
  }
  if (parts.dwHostNameLength == 0) {
    target.error = "the URL names no host";
    return target;
  }
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (std::size_t fragment = path.find(L'#'); fragment != std::wstring::npos) path.erase(fragment);
  if (path.empty() || path.front() != L'/') path.insert(path.begin(), L'/');
  target.path = path;
  if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0) {
    std::string user = PercentDecoded(Part(parts.lpszUserName, parts.dwUserNameLength));
    std::string password = PercentDecoded(Part(parts.lpszPassword, parts.dwPasswordLength));
    target.authorization = "Basic " + Base64(user + ":" + password);
  }
  return target;
}

// WinHTTP offers TLS 1.0 alone by default on Windows 7; receivers today want 1.2 or later. A
// Windows without TLS 1.3 (or 1.2) refuses the flag, so each set is tried in turn; when none is
// taken, Windows' own choice stays.
void AskForCurrentTls(HINTERNET session) {
  const DWORD kChoices[] = {WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3,
                            WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1};
  for (DWORD protocols : kChoices) {
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return;
  }
}

}  // namespace

DeliveryResult PostWebhook(const std::string& url, const std::string& contentType, const std::string& body,
                           const NotifierOptions& options, const std::vector<std::string>& headers) {
  DeliveryResult result;
  auto deadline = std::chrono::steady_clock::now() + options.totalTimeout;
  if (!options.caFile.empty()) {
    result.reason = kNoCaFile;
    return result;
  }
  if (body.size() > MAXDWORD) {  // only where size_t is wider than WinHTTP's DWORD lengths
    result.reason = "the message is too long";
    return result;
  }
  Target target = CrackTarget(url);
  if (!target.error.empty()) {
    result.reason = target.error;
    return result;
  }
  std::string lines = AsciiHeaderLine("Content-Type: " + contentType) + "\r\n";
  for (const auto& line : headers) lines += AsciiHeaderLine(line) + "\r\n";
  if (!target.authorization.empty()) lines += "Authorization: " + target.authorization + "\r\n";
  std::wstring wideLines = Widen(lines);

  // Made before the handles, so that it outlives the request whose callback writes to it.
  CertificateProblem certificate;
  // The proxy that Windows is set to use for WinHTTP (netsh winhttp), else none.
  InternetHandle session(WinHttpOpen(L"dewlark-station", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    result.reason = LastErrorText("WinHTTP could not start");
    return result;
  }
  // The name lookup and the connection each within the connect timeout; sending and waiting for
  // the answer within the total one, which is cut to what is left of it before the wait.
  int connectMs = TimeoutMilliseconds(options.connectTimeout);
  int totalMs = TimeoutMilliseconds(options.totalTimeout);
  WinHttpSetTimeouts(session.Get(), connectMs, connectMs, totalMs, totalMs);
  // The wait for the answer's headers has its own timeout (90 s by default), and Wine's
  // WinHttpSendRequest already waits for them when the whole body is given to it.
  WinHttpSetOption(session.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &totalMs, sizeof totalMs);
  if (target.secure) AskForCurrentTls(session.Get());
  InternetHandle connection(WinHttpConnect(session.Get(), target.host.c_str(), target.port, 0));
  if (!connection) {
    result.reason = LastErrorText("cannot reach the receiver");
    return result;
  }
  // The path goes out as the URL has it: WinHTTP's own escaping would change a %XX in it.
  DWORD flags =
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (target.secure ? WINHTTP_FLAG_SECURE : 0);
  InternetHandle request(WinHttpOpenRequest(connection.Get(), L"POST", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) {
    result.reason = LastErrorText("cannot make the request");
    return result;
  }
  // A redirect is an answer like any other non-2xx: the message is not posted anywhere else.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&certificate);
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request.Get(), OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  auto failed = [&](const char* what) {
    DWORD code = GetLastError();
    std::string reason;
    if (code == ERROR_WINHTTP_SECURE_FAILURE) reason = CertificateWords(certificate.flags);
    // Wine ends a TLS handshake cut by the timeout with its error for a failed handshake.
    if (reason.empty() && code != ERROR_WINHTTP_TIMEOUT && std::chrono::steady_clock::now() >= deadline) {
      reason = "the timeout of " + std::to_string(options.totalTimeout.count()) + " ms ran out (error " +
               std::to_string(code) + ")";
    }
    result.reason = std::string(what) + ": " + (reason.empty() ? ErrorText(code) : reason);
    return result;
  };
  auto bodyLength = static_cast<DWORD>(body.size());
  // WinHTTP only reads the body; its parameter is not const for the sake of old callers.
  LPVOID bodyBytes = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  if (!WinHttpSendRequest(request.Get(), wideLines.c_str(), static_cast<DWORD>(wideLines.size()), bodyBytes, bodyLength,
                          bodyLength, 0)) {
    return failed("cannot post to the receiver");
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    result.reason = "no answer from the receiver: " + ErrorText(ERROR_WINHTTP_TIMEOUT);
    return result;
  }
  int leftMs = TimeoutMilliseconds(left);
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &leftMs, sizeof leftMs);
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &leftMs, sizeof leftMs);
  if (!WinHttpReceiveResponse(request.Get(), nullptr)) return failed("no answer from the receiver");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("the receiver's answer has no status");
  }
  // What a receiver answers is not read: only its status matters, and the connection is closed.
  result.status = static_cast<long>(status);
  if (status < 200 || status > 299) {
    result.reason = "the receiver answered " + std::to_string(status);
  } else {
    result.delivered = true;
  }
  return result;
}

DeliveryResult SendMail(const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                        const std::string&, const NotifierOptions&) {
  return {false, 0, kNoMail};
}

MailCredentials ReadMailCredentials(const std::string&) {
  MailCredentials credentials;
  credentials.error = kNoMail;
  return credentials;
}

}  // namespace station
