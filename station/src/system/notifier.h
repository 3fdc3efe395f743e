#pragma once
// Delivering one notification: an HTTP(S) POST to a webhook, or a mail through an SMTP relay.
// A call blocks until it is delivered or refused; the sender thread makes these calls one at a
// time.
// - Linux (notifier.cpp): both through libcurl, with the system's certificates (or caFile's) and
//   a deadline on every step.
// - Windows (notifier_windows.cpp): webhooks through WinHTTP, Windows' own HTTP client, which
//   trusts the certificates of Windows' store alone; mail is not built there (no libcurl), so
//   SendMail and ReadMailCredentials refuse with "mail is not available in the Windows build;
//   use a webhook".

#include <chrono>
#include <string>
#include <vector>

namespace station {

struct NotifierOptions {
  // Linux: the TCP connection and TLS handshake. Windows: the name lookup, and the TCP connection.
  std::chrono::milliseconds connectTimeout{10000};
  // The whole exchange. Windows: the TLS handshake, sending the request and waiting for the
  // answer's headers, the wait cut to what is left of it once the request is out.
  std::chrono::milliseconds totalTimeout{30000};
  // Certificates to trust; empty: the system's. Windows cannot add a file to WinHTTP's check, so
  // there a delivery with one is refused, its reason saying how to put the certificate into
  // Windows' store instead.
  std::string caFile;
};

struct DeliveryResult {
  bool delivered = false;
  long status = 0;     // the HTTP status, or the SMTP server's last reply code; 0 when none came
  std::string reason;  // why it was not delivered, in words
};

// POSTs `body` to an http:// or https:// URL (no redirect is followed); a 2xx answer is a
// delivery. `headers` are extra header lines ("Title: ..."). A user:password@ in the URL is sent
// as Basic credentials with the request. Windows: the URL's bytes outside ASCII go out as %XX, and
// a header value that is not ASCII as RFC 2047 encoded words ("=?UTF-8?B?...?="), since WinHTTP
// passes them through the ANSI code page, which is not UTF-8 on every Windows.
DeliveryResult PostWebhook(const std::string& url, const std::string& contentType, const std::string& body,
                           const NotifierOptions& options, const std::vector<std::string>& headers = {});

// Sends a whole message to `to` through the relay at HOST:PORT: STARTTLS when the relay offers it
// (port 465: TLS from the start). `credentialsFile` (empty: no login) holds the user name on its
// first line and the password on its second, and must be readable by its owner only.
// Windows: never delivered (mail is not built there).
DeliveryResult SendMail(const std::string& smtpHostPort, const std::string& credentialsFile, const std::string& from,
                        const std::vector<std::string>& to, const std::string& message, const NotifierOptions& options);

struct MailCredentials {
  std::string user, password;
  std::string error;  // why the file cannot be used; then the others are empty
};
// Reads a credentials file, refusing one that group or others may read or write. Windows: always
// the error that mail is not available there.
MailCredentials ReadMailCredentials(const std::string& path);

}  // namespace station
