#include <windows.h>

#include "common/error_text.h"

std::string SystemErrorText(unsigned long error) {
  char* text = NULL;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call takes the address of the pointer that it fills.
  DWORD length = FormatMessageA(flags, NULL, error, 0, reinterpret_cast<char*>(&text), 0, NULL);
  std::string systemText = length > 0 && text != NULL ? std::string(text, length) : std::string();
  if (text != NULL) LocalFree(text);
  return DescribeSystemError(systemText, error);
}
