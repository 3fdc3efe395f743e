#include "common/error_box.h"

#include <windows.h>

void ShowStartupError(const char* text) {
  MessageBoxA(NULL, text, "Error", MB_OK);
}
