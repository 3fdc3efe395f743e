#include "core/alert_message.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/civil_time.h"

namespace station {

namespace {

// Alertmanager's zero time: what a firing alert's endsAt holds.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

void AppendJsonObject(std::string& out, const Pairs& pairs) {
  out += '{';
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, pairs[i].first);
    out += ':';
    AppendJsonString(out, pairs[i].second);
  }
  out += '}';
}

std::string LocalTime(std::int64_t unixSeconds, const TimeZone& zone) {
  std::int64_t offset = zone.OffsetAt(unixSeconds);
  CivilTime t = CivilFromSeconds(unixSeconds + offset);
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                offset < 0 ? '-' : '+', static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

std::string QuantityWords(AlertQuantity quantity) {
  return quantity == AlertQuantity::kDewPoint ? "dew point" : std::string(QuantityName(quantity));
}

// RFC 2047 encoded words (at most 45 bytes each, 72 characters with their frame; the first shorter
// to leave room for "Subject: "), cut between UTF-8 characters, on folded lines.
std::string EncodeHeaderWords(std::string_view text) {
  if (IsAscii(text) && text.size() <= 900) return std::string(text);
  std::string out;
  while (!text.empty()) {
    std::size_t most = out.empty() ? 39 : 45;
    std::size_t take = std::min(most, text.size());
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min(most, text.size());
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

std::string DomainOf(std::string_view address) {
  std::size_t at = address.rfind('@');
  std::string domain = at == std::string_view::npos ? std::string("localhost") : std::string(address.substr(at + 1));
  std::string safe;
  for (char c : domain) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') safe += c;
  }
  return safe.empty() ? "localhost" : safe;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string StationPageLink(std::string_view publicUrl, std::string_view stationId) {
  if (publicUrl.empty()) return {};
  while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.remove_suffix(1);
  // As the page's own links write an id: encodeURIComponent's set left alone.
  std::string link = std::string(publicUrl) + "/station/";
  for (char c : stationId) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
    if (plain) {
      link += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      link += escaped;
    }
  }
  return link;
}

std::vector<std::pair<std::string, std::string>> NoticeLabels(const AlertNotice& notice) {
  Pairs labels = {
      {"alertname", notice.rule.name}, {"rule", std::to_string(notice.ruleId)}, {"severity", notice.severity},
      {"station", notice.stationId},   {"station_name", notice.stationName},
  };
  if (notice.rule.kind != AlertKind::kSilence) labels.emplace_back("quantity", QuantityName(notice.rule.quantity));
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::string NoticeFingerprint(const AlertNotice& notice) {
  // FNV-1a over the sorted labels, each name and value ended by a byte no UTF-8 text holds.
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](std::string_view text) {
    for (char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;
    hash *= 1099511628211ull;
  };
  for (const auto& [name, value] : NoticeLabels(notice)) {
    add(name);
    add(value);
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string NoticeSummary(const AlertNotice& notice) {
  const AlertRule& rule = notice.rule;
  const AlertEvent& event = notice.event;
  bool firing = event.kind == AlertEvent::Kind::kFiring;
  std::string text = notice.test ? "Test: " : "";
  text += notice.stationName + ": ";
  if (rule.kind == AlertKind::kSilence) {
    return text + (firing ? "no report for " + FormatDuration(event.time - event.since) : "reporting again");
  }
  std::string value = event.valueMicros ? FormatQuantityValue(rule.quantity, *event.valueMicros) : "unknown";
  if (firing) {
    return text + QuantityWords(rule.quantity) + " " + value + ", " + std::string(KindName(rule.kind)) + " " +
           FormatQuantityValue(rule.quantity, rule.limitMicros);
  }
  return text + QuantityWords(rule.quantity) + " back to " + value;
}

std::string NoticeDescription(const AlertNotice& notice, const TimeZone& zone) {
  const AlertRule& rule = notice.rule;
  const AlertEvent& event = notice.event;
  bool firing = event.kind == AlertEvent::Kind::kFiring;
  std::string since = LocalTime(event.since, zone);
  std::string text;
  if (notice.test) text = "This is a test of the rule's targets; nothing has changed. ";
  if (rule.kind == AlertKind::kSilence) {
    if (firing) {
      text += "No report from " + notice.stationName + " since " + since + ".";
    } else {
      text += notice.stationName + " reports again, after " + FormatDuration(event.time - event.since) +
              " without a report (from " + since + " to " + LocalTime(event.time, zone) + ").";
    }
  } else {
    std::string value = event.valueMicros ? FormatQuantityValue(rule.quantity, *event.valueMicros) : "unknown";
    std::string limit = FormatQuantityValue(rule.quantity, rule.limitMicros);
    std::string kind(KindName(rule.kind));
    if (firing) {
      text += "The " + QuantityWords(rule.quantity) + " at " + notice.stationName + " is " + value + ", " + kind +
              " the limit of " + limit + " since " + since + ".";
    } else {
      text += "The " + QuantityWords(rule.quantity) + " at " + notice.stationName + " is " + value + " again, after " +
              FormatDuration(event.time - event.since) + " " + kind + " " + limit + " (from " + since + " to " +
              LocalTime(event.time, zone) + ").";
    }
  }
  text += " Rule " + std::to_string(notice.ruleId) + ": " + DescribeRule(rule) + ".";
  if (std::string link = StationPageLink(notice.publicUrl, notice.stationId); !link.empty()) text += " " + link;
  return text;
}

std::string WebhookJson(const AlertNotice& notice, const TimeZone& zone) {
  bool firing = notice.event.kind == AlertEvent::Kind::kFiring;
  std::string status = firing ? "firing" : "resolved";
  Pairs labels = NoticeLabels(notice);
  Pairs annotations = {{"description", NoticeDescription(notice, zone)}, {"summary", NoticeSummary(notice)}};
  Pairs groupLabels = {{"alertname", notice.rule.name}, {"station", notice.stationId}};
  std::string link = StationPageLink(notice.publicUrl, notice.stationId);

  std::string groupKey = "{}:{alertname=\"" + notice.rule.name + "\", station=\"" + notice.stationId + "\"}";
  std::string out = "{\"version\":\"4\",\"groupKey\":";
  AppendJsonString(out, groupKey);
  out += ",\"truncatedAlerts\":0,\"status\":";
  AppendJsonString(out, status);
  out += ",\"receiver\":\"dewlark-station\",\"groupLabels\":";
  AppendJsonObject(out, groupLabels);
  out += ",\"commonLabels\":";
  AppendJsonObject(out, labels);
  out += ",\"commonAnnotations\":";
  AppendJsonObject(out, annotations);
  out += ",\"externalURL\":";
  AppendJsonString(out, notice.publicUrl);
  out += ",\"alerts\":[{\"status\":";
  AppendJsonString(out, status);
  out += ",\"labels\":";
  AppendJsonObject(out, labels);
  out += ",\"annotations\":";
  AppendJsonObject(out, annotations);
  out += ",\"startsAt\":";
  AppendJsonString(out, FormatIsoUtc(notice.event.since));
  out += ",\"endsAt\":";
  AppendJsonString(out, firing ? std::string(kZeroTime) : FormatIsoUtc(notice.event.time));
  out += ",\"generatorURL\":";
  AppendJsonString(out, link);
  out += ",\"fingerprint\":";
  AppendJsonString(out, NoticeFingerprint(notice));
  out += "}]}";
  return out;
}

PlainMessage PlainText(const AlertNotice& notice, const TimeZone& zone) {
  std::string state = notice.event.kind == AlertEvent::Kind::kFiring ? "Firing" : "Resolved";
  return {SafeHeaderText(state + ": " + NoticeSummary(notice)), NoticeDescription(notice, zone) + "\n"};
}

WebhookRequest WebhookRequestFor(const AlertNotice& notice, const TimeZone& zone, bool plain) {
  if (!plain) return {"application/json", WebhookJson(notice, zone), {}};
  PlainMessage text = PlainText(notice, zone);
  return {"text/plain; charset=utf-8", text.body, {"Title: " + text.title}};
}

std::string SafeHeaderText(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return safe;
}

std::string MailDate(std::int64_t unixSeconds, const TimeZone& zone) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t offset = zone.OffsetAt(unixSeconds);
  std::int64_t local = unixSeconds + offset;
  CivilTime t = CivilFromSeconds(local);
  std::int64_t day = FloorDiv(local, 86400);  // 1970-01-01 was a Thursday
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                kDays[static_cast<std::size_t>(((day % 7) + 7) % 7)], t.day, kMonths[t.month - 1], t.year, t.hour,
                t.minute, t.second, offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return text;
}

std::string MailMessage(const AlertNotice& notice, const TimeZone& zone, std::string_view from,
                        const std::vector<std::string>& to) {
  PlainMessage plain = PlainText(notice, zone);
  std::string recipients;
  for (const auto& address : to) {
    if (!recipients.empty()) recipients += ", ";
    recipients += SafeHeaderText(address);
  }
  std::string kind = notice.test ? "test" : notice.event.kind == AlertEvent::Kind::kFiring ? "firing" : "resolved";
  std::string messageId = "<alert." + std::to_string(notice.ruleId) + "." + std::to_string(notice.event.time) + "." +
                          kind + "." + NoticeFingerprint(notice) + "@" + DomainOf(from) + ">";
  std::string message;
  message += "From: " + SafeHeaderText(from) + "\r\n";
  message += "To: " + recipients + "\r\n";
  message += "Subject: " + EncodeHeaderWords(SafeHeaderText(plain.title)) + "\r\n";
  message += "Date: " + MailDate(notice.event.time, zone) + "\r\n";
  message += "Message-ID: " + messageId + "\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=utf-8\r\n";
  message += "Content-Transfer-Encoding: base64\r\n";
  message += "\r\n";
  std::string body;
  for (char c : plain.body) {
    if (c == '\n') body += '\r';
    body += c;
  }
  std::string encoded = Base64(body);
  for (std::size_t i = 0; i < encoded.size(); i += 76) message += encoded.substr(i, 76) + "\r\n";
  return message;
}

}  // namespace station
