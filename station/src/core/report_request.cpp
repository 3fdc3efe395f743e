#include "core/report_request.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/decimal.h"
#include "core/station_key.h"

namespace station {

namespace {

// What the query gave for one name: no text means the name never came, empty text that it came
// without a value.
struct ValueSlot {
  std::optional<std::string> text;
  bool repeated = false;
};

std::variant<std::int64_t, ReportRefusal> ReadValue(const ValueSlot& slot, const QuantityInfo& quantity) {
  if (slot.repeated) return ReportRefusal::kRepeatedValue;
  if (!slot.text) return ReportRefusal::kMissingValue;
  DecimalValue value = ParseDecimal(*slot.text);
  if (value.status == DecimalStatus::kNotANumber) return ReportRefusal::kNotANumber;
  if (value.status == DecimalStatus::kTooLarge || !InRange(quantity, value.micros)) return ReportRefusal::kOutOfRange;
  return value.micros;
}

}  // namespace

ReportReading ReadReport(std::string_view target) {
  std::size_t question = target.rfind('?');
  if (question == std::string_view::npos) return NotAReport{};
  std::string_view path = target.substr(0, question);
  std::string_view query = target.substr(question + 1);

  std::array<ValueSlot, kQuantities.size()> slots;
  bool unexpected = false;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;  // "a=1&&b=2" holds no third parameter
    std::size_t eq = pair.find('=');
    std::string name = PercentDecode(pair.substr(0, eq));
    auto quantity = std::find_if(kQuantities.begin(), kQuantities.end(),
                                 [&](const QuantityInfo& q) { return q.reportParameter == name; });
    if (quantity == kQuantities.end()) {
      unexpected = true;
      continue;
    }
    ValueSlot& slot = slots[static_cast<std::size_t>(quantity - kQuantities.begin())];
    if (slot.text) {
      slot.repeated = true;
    } else {
      slot.text = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    }
  }
  if (std::none_of(slots.begin(), slots.end(), [](const ValueSlot& slot) { return slot.text.has_value(); })) {
    return NotAReport{};
  }
  if (path.empty() || path[0] != '/') return ReportRefusal::kBadTarget;
  if (unexpected) return ReportRefusal::kUnexpectedParameter;

  Report report;
  for (std::size_t i = 0; i < kQuantities.size(); ++i) {
    auto value = ReadValue(slots[i], kQuantities[i]);
    if (auto* refusal = std::get_if<ReportRefusal>(&value)) return *refusal;
    report.value.*kQuantities[i].member = std::get<std::int64_t>(value);
  }
  report.key = StationKeyFromPath(path);
  return report;
}

std::string_view ReportRefusalName(ReportRefusal refusal) {
  switch (refusal) {
    case ReportRefusal::kBadTarget:
      return "bad_target";
    case ReportRefusal::kMissingValue:
      return "missing_value";
    case ReportRefusal::kRepeatedValue:
      return "repeated_value";
    case ReportRefusal::kNotANumber:
      return "not_a_number";
    case ReportRefusal::kOutOfRange:
      return "out_of_range";
    case ReportRefusal::kUnexpectedParameter:
      return "unexpected_parameter";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

static_assert(kMaxDecimalLength == 40, "the refusal's text below names the longest decimal");

std::string_view ReportRefusalText(ReportRefusal refusal) {
  switch (refusal) {
    case ReportRefusal::kBadTarget:
      return "the target is not a path\n";
    case ReportRefusal::kMissingValue:
      return "a report needs both temp and humid\n";
    case ReportRefusal::kRepeatedValue:
      return "temp or humid is given twice\n";
    case ReportRefusal::kNotANumber:
      return "temp and humid must be plain decimals: an optional -, digits, and optionally a point and more digits "
             "(such as -3.750000), at most 40 characters\n";
    case ReportRefusal::kOutOfRange:
      return "temp must lie within -50..150 and humid within -5..105\n";
    case ReportRefusal::kUnexpectedParameter:
      return "a report holds only temp and humid\n";
  }
  return "refused\n";
}

}  // namespace station
