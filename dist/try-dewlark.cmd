@echo off
rem Starts Dewlark with the stand-in meter library of this folder, to try the program without a
rem meter: one simulated meter whose readings drift slowly with the time of day.
rem The stand-in is found through PATH, so a real USBMeter.dll beside dewlark.exe still comes first.
rem Never copy this USBMeter.dll beside dewlark.exe: it would take the place of the real one.
setlocal
set "PATH=%~dp0;%PATH%"
start "" /D "%~dp0." "%~dp0..\dewlark.exe"
