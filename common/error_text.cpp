/*
 * Trims the system's text and joins the error number to it.
 */
#include "common/error_text.h"

std::string DescribeSystemError(const std::string& systemText, unsigned long error) {
  std::string::size_type end = systemText.find_last_not_of(" \t\r\n");
  // "Access denied.\r\n" gives end 13, keeping 14 characters; blank text gives npos.
  std::string text = end == std::string::npos ? std::string() : systemText.substr(0, end + 1);
  const std::string number = "error " + std::to_string(error);
  return text.empty() ? number : text + " (" + number + ")";
}
