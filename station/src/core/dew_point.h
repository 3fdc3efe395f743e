#pragma once

#include <optional>

namespace station {

// The dew point in degrees Celsius by the Magnus formula over water (a = 17.62, b = 243.12 °C):
// gamma = ln(RH/100) + a*T/(b+T), dew point = b*gamma/(a-gamma). nullopt when the relative
// humidity is 0 % or less, where the dew point does not exist.
std::optional<double> DewPoint(double temperatureCelsius, double relativeHumidityPercent);

}  // namespace station
