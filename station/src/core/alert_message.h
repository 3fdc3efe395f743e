#pragma once
// The words and bytes of a notification: the JSON that Prometheus Alertmanager's webhook sends
// (so that receivers written for it work), a plain text with a title for services that take the
// message as the body, and a whole e-mail message. No I/O: the sender hands these to the notifier.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/alert_rule.h"
#include "core/time_zone.h"

namespace station {

// Base64 (RFC 4648, with padding), for Basic credentials and RFC 2047 encoded words.
std::string Base64(std::string_view bytes);
// True when every byte of `text` is ASCII.
bool IsAscii(std::string_view text);

struct AlertNotice {
  std::int64_t ruleId = 0;
  AlertRule rule;
  // The station as every notification names it: its public id and its name, never its key (a key
  // made by `add` is the right to report).
  std::string stationId;
  std::string stationName;
  AlertEvent event;
  std::string severity = "warning";
  std::string publicUrl;  // the station's address for people (serve --public-url); empty: no link
  bool test = false;      // sent by `alert test`: says so, and is not a change of state
};

// The page of a station under the public URL ("https://host/station/3f9a0c12be"); empty without
// a public URL.
std::string StationPageLink(std::string_view publicUrl, std::string_view stationId);

// The labels of the notice, sorted by name, and their fingerprint (16 hex digits, the same for the
// firing and the resolution of one rule, as Alertmanager's are for one alert).
std::vector<std::pair<std::string, std::string>> NoticeLabels(const AlertNotice& notice);
std::string NoticeFingerprint(const AlertNotice& notice);

// One line and a few sentences for people, the time in the station's local time.
std::string NoticeSummary(const AlertNotice& notice);
std::string NoticeDescription(const AlertNotice& notice, const TimeZone& zone);

// Alertmanager's webhook body (version "4") with the one alert.
std::string WebhookJson(const AlertNotice& notice, const TimeZone& zone);

struct PlainMessage {
  std::string title;  // one line, safe as a header value ("Title:" for ntfy)
  std::string body;
};
PlainMessage PlainText(const AlertNotice& notice, const TimeZone& zone);

// What to POST to a webhook target: Alertmanager's JSON, or for a plain target the text as the
// body with its title in a "Title" header (as ntfy reads it).
struct WebhookRequest {
  std::string contentType, body;
  std::vector<std::string> headers;
};
WebhookRequest WebhookRequestFor(const AlertNotice& notice, const TimeZone& zone, bool plain);

// A header value with every control character (CR and LF above all) turned into a blank, so that
// no text from a station's name can add a header line.
std::string SafeHeaderText(std::string_view text);

// "Sun, 03 Jan 2027 04:00:00 +0100", RFC 5322's date in the zone's offset at that instant.
std::string MailDate(std::int64_t unixSeconds, const TimeZone& zone);

// A whole RFC 5322 message, lines ending in CR LF: From, To, Subject (RFC 2047 encoded when it is
// not plain ASCII), Date (the event's time), Message-ID (the same for every attempt at the same
// notice, so that a receiver can drop a second copy), MIME-Version, Content-Type text/plain in
// UTF-8, the body in base64.
std::string MailMessage(const AlertNotice& notice, const TimeZone& zone, std::string_view from,
                        const std::vector<std::string>& to);

}  // namespace station
