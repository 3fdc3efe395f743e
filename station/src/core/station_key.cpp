/*
 * Decodes percent-encoded text and gives each station path one canonical spelling, so that
 * differently encoded forms of a path name the same station. A key is made by decoding once and
 * then escaping again only what must not stand bare: percent signs, ASCII controls and bytes that
 * are not valid UTF-8. Query parameters use the same decoder, with plus signs turned into blanks
 * first.
 */
#include "core/station_key.h"

namespace station {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence starting at text[i], or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t length;
  std::uint32_t minimum;
  std::uint32_t code;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, surrogates and code points past the Unicode end: E0 80 80 decodes to
  // 0, below the minimum 0x800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string CanonicalKey(std::string_view decoded) {
  std::string key;
  key.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size();) {
    unsigned char byte = static_cast<unsigned char>(decoded[i]);
    std::size_t length = Utf8SequenceLength(decoded, i);
    // The percent sign is escaped so that decoding a key gives back the same bytes. After an
    // invalid byte the scan moves on by one, so valid text behind it is kept.
    if (length == 0 || byte == '%' || IsControl(byte)) {
      AppendEscaped(key, byte);
      ++i;
    } else {
      key.append(decoded.substr(i, length));
      i += length;
    }
  }
  return key;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as it is. Decoded output is not read again: %2541
    // gives %41, not A.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string StationKeyFromPath(std::string_view encodedPath) {
  return CanonicalKey(PercentDecode(encodedPath));
}

bool IsStationKey(std::string_view key) {
  // A key must survive its own round trip: /50%25 does, while /50% would come back as /50%25 and
  // is refused.
  return !key.empty() && key[0] == '/' && CanonicalKey(PercentDecode(key)) == key;
}

bool IsPrintableUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = Utf8SequenceLength(text, i);
    // Only ASCII controls are refused; empty text passes.
    if (length == 0 || IsControl(static_cast<unsigned char>(text[i]))) return false;
    i += length;
  }
  return true;
}

std::string DecodeQueryComponent(std::string_view text) {
  std::string plus(text);
  // Blanks are put in before decoding, so that an encoded %2B remains a plus sign.
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return PercentDecode(plus);
}

std::optional<std::string> FindQueryParameter(std::string_view query, std::string_view name, bool* repeated) {
  std::optional<std::string> found;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (DecodeQueryComponent(rawName) != name) continue;
    // The first value wins. The flag is only ever set, so the caller must clear it beforehand; it
    // may be null.
    if (found && repeated) *repeated = true;
    if (!found) found = DecodeQueryComponent(rawValue);
  }
  return found;
}

}  // namespace station
