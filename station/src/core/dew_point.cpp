/*
 * Evaluates the Magnus formula, giving nullopt for input or results without a finite dew point.
 */
#include "core/dew_point.h"

#include <cmath>

namespace station {

std::optional<double> DewPoint(double temperatureCelsius, double relativeHumidityPercent) {
  constexpr double kA = 17.62;
  constexpr double kB = 243.12;
  // Written as a negated comparison so that a NaN humidity is refused too.
  if (!(relativeHumidityPercent > 0.0) || !std::isfinite(temperatureCelsius)) return std::nullopt;
  double gamma = std::log(relativeHumidityPercent / 100.0) + kA * temperatureCelsius / (kB + temperatureCelsius);
  double dewPoint = kB * gamma / (kA - gamma);
  if (!std::isfinite(dewPoint)) return std::nullopt;
  return dewPoint;
}

}  // namespace station
