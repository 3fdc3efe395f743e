#ifndef DEWLARK_FUZZ_FUZZ_SUPPORT_H
#define DEWLARK_FUZZ_FUZZ_SUPPORT_H

// What the fuzz targets share: the input cut into values, the check that ends a run when a
// property breaks, and the checks of the number and time forms that several outputs carry.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Takes fixed-size values off the front of a fuzzer's input and leaves the rest as bytes. Past the
// end every byte reads as zero, so that any input, the empty one too, is a whole case.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  // Any 64-bit pattern: NaNs with payloads, infinities and subnormals included.
  double TakeDouble() {
    std::uint8_t bytes[sizeof(double)] = {};
    Take(bytes, sizeof bytes);
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // Four bytes, least significant first.
  std::uint32_t TakeUint32() {
    std::uint8_t bytes[4] = {};
    Take(bytes, sizeof bytes);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  int TakeInt32() {
    std::uint32_t bits = TakeUint32();
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  std::string TakeRest() {
    std::string rest(reinterpret_cast<const char*>(data), size);
    data += size;
    size = 0;
    return rest;
  }

 private:
  void Take(std::uint8_t* out, std::size_t count) {
    std::size_t available = count < size ? count : size;
    if (available > 0) std::memcpy(out, data, available);
    data += available;
    size -= available;
  }

  const std::uint8_t* data;
  std::size_t size;
};

// A broken property ends the run the way a crash does, so that libFuzzer keeps the input. The
// subject is printed with its bytes escaped, as the output it came from may hold any of them.
inline void Require(bool holds, const char* property, const std::string& subject) {
  if (holds) return;
  std::string message =
      std::string("property broken: ") + property + "\nin " + std::to_string(subject.size()) + " bytes: \"";
  for (unsigned char byte : subject) {
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      message += static_cast<char>(byte);
    } else {
      char escape[5];
      (void)std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      message += escape;
    }
  }
  message += "\"\n";
  (void)std::fputs(message.c_str(), stderr);
  std::abort();
}

// True when `field` is `value` in "%lf" form: fixed notation, a point and exactly six decimals,
// off by no more than the rounding of the sixth decimal; "inf" or "-inf" for an infinity with its
// sign, "nan" for a NaN (glibc writes a sign bit as "-nan").
inline bool IsFixedSixDecimalsOf(const std::string& field, double value) {
  if (std::isnan(value)) return field == "nan" || field == "-nan";
  if (std::isinf(value)) return field == (value < 0 ? "-inf" : "inf");
  std::size_t at = field.size() > 0 && field[0] == '-' ? 1 : 0;
  std::size_t digitsStart = at;
  while (at < field.size() && field[at] >= '0' && field[at] <= '9') ++at;
  if (at == digitsStart || at >= field.size() || field[at] != '.') return false;
  // A leading zero only stands alone: "0.5", never "00.5".
  if (field[digitsStart] == '0' && at - digitsStart > 1) return false;
  ++at;
  std::size_t decimals = 0;
  while (at < field.size() && field[at] >= '0' && field[at] <= '9') {
    ++at;
    ++decimals;
  }
  if (at != field.size() || decimals != 6) return false;
  // The sign is the value's own, also where it rounds to zero: -0.0 and -1e-9 are "-0.000000".
  if ((field[0] == '-') != static_cast<bool>(std::signbit(value))) return false;
  double parsed = std::strtod(field.c_str(), nullptr);
  // Past 2^53 every double is a whole number and "%lf" writes it exactly; below, the rounding of the
  // sixth decimal and of the parse stay within half a millionth and a few units of the last place.
  return std::fabs(parsed - value) <= 5e-7 * (1 + 1e-9) + 4 * DBL_EPSILON * std::fabs(value);
}

// True when `field` is "Y/M/D h:m:s" of these six numbers, each zero-padded to its place (four
// characters for the year, two for the others, a minus sign counted) and no wider than it must be,
// with nothing else around them.
inline bool IsTimeStampOf(const std::string& field, int year, int month, int day, int hour, int minute, int second) {
  int expected[6] = {year, month, day, hour, minute, second};
  const char kSeparators[6] = {'/', '/', ' ', ':', ':', '\0'};
  const std::size_t kWidths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t start = at;
    bool negative = at < field.size() && field[at] == '-';
    if (negative) ++at;
    long long number = 0;
    std::size_t digits = 0;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9' && digits < 12) {
      number = number * 10 + (field[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || (negative ? -number : number) != expected[i]) return false;
    std::size_t natural = std::to_string(expected[i]).size();
    if (at - start != (natural > kWidths[i] ? natural : kWidths[i])) return false;
    if (kSeparators[i] != '\0') {
      if (at >= field.size() || field[at] != kSeparators[i]) return false;
      ++at;
    }
  }
  return at == field.size();
}

#endif
