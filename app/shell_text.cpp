/*
 * Holds the fixed texts of the window and tray icon, and builds the two failure messages.
 */
#include "app/shell_text.h"

#include <cstdio>

#include "product.h"

const char kTrayTip[] = "USBRH Thermo-Hygrometer";

// Joined at compile time, so both macros must be string literals.
const char kAboutText[] = DEWLARK_PRODUCT_NAME "\n" DEWLARK_COPYRIGHT;
const char kAboutCaption[] = "\x83\x5E\x83\x43\x83\x67\x83\x8B";

const char kErrorCaption[] = "Error";

std::string SaveFailureText(const std::string& reason) {
  return "The settings are in use now, but they could not be stored, so the next start will not have "
         "them:\n\n" +
         reason;
}

void FormatHandlerFailure(char* buffer, std::size_t size, unsigned int message, const char* what) {
  if (buffer == nullptr || size == 0) return;
  // An overlong `what` is cut to fit, still terminated but without the line feed; WM_TIMER prints
  // as 0x0113.
  std::snprintf(buffer, size, "Dewlark: the handler of message 0x%04X failed and was abandoned: %s\n", message,
                what != nullptr ? what : "unknown exception");
}
