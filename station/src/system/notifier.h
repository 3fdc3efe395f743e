#pragma once
// Delivering one notification: an HTTP(S) POST to a webhook, or a mail through an SMTP relay.
// Both through libcurl, with the system's certificates and a deadline on every step. A call
// blocks until it is delivered or refused; the sender thread makes these calls one at a time.

#include <chrono>
#include <string>
#include <vector>

namespace station {

struct NotifierOptions {
  std::chrono::milliseconds connectTimeout{10000};  // the TCP connection and TLS handshake
  std::chrono::milliseconds totalTimeout{30000};    // the whole exchange
  std::string caFile;                               // certificates to trust; empty: the system's
};

struct DeliveryResult {
  bool delivered = false;
  long status = 0;     // the HTTP status, or the SMTP server's last reply code; 0 when none came
  std::string reason;  // why it was not delivered, in words
};

// POSTs `body` to an http:// or https:// URL (no redirect is followed); a 2xx answer is a
// delivery. `headers` are extra header lines ("Title: ...").
DeliveryResult PostWebhook(const std::string& url, const std::string& contentType, const std::string& body,
                           const NotifierOptions& options, const std::vector<std::string>& headers = {});

// Sends a whole message to `to` through the relay at HOST:PORT: STARTTLS when the relay offers it
// (port 465: TLS from the start). `credentialsFile` (empty: no login) holds the user name on its
// first line and the password on its second, and must be readable by its owner only.
DeliveryResult SendMail(const std::string& smtpHostPort, const std::string& credentialsFile, const std::string& from,
                        const std::vector<std::string>& to, const std::string& message, const NotifierOptions& options);

struct MailCredentials {
  std::string user, password;
  std::string error;  // why the file cannot be used; then the others are empty
};
// Reads a credentials file, refusing one that group or others may read or write.
MailCredentials ReadMailCredentials(const std::string& path);

}  // namespace station
