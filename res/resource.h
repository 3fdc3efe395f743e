#ifndef DEWLARK_RES_RESOURCE_H
#define DEWLARK_RES_RESOURCE_H

// The program's own resource and command numbers. Included by the .rc and by the code.

#define IDD_MAIN 101

#define IDC_STATUS 1001
#define IDC_OUTPUT_FILE 1003
#define IDC_OUTPUT_URL 1004

#define IDM_EXIT 40003
#define IDM_ABOUT 40004
#define IDM_MONITOR_AND_SETTINGS 40006

// The tray icon's mouse messages arrive as this message (WM_USER + 100).
#define WM_TRAYNOTIFY 1124

#define IDT_TICK 1

#endif
