#pragma once
// The one reader of decimal whole numbers in client input (ports, prefix lengths, points, years,
// log fields): digits only, no sign, no blanks, nothing after, and within the type's range, so
// that "+5", " 5", "5x" and a number past the type's end are refusals rather than surprises.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace station {

template <typename Integer>
std::optional<Integer> ParseWholeNumber(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  Integer value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace station
