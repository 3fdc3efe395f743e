; Dewlark's installer, built by dist/make-release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=folder -DICON=file.ico -DOUTFILE=setup.exe dewlark.nsi
; STAGE holds the files as they go into the zip (dewlark.exe, README.txt, LICENSE.txt, and the
; station in station\: dewlark-station.exe and its zoneinfo\ folder).
;
; It installs for the current user only, with no administrator rights, into the user's own
; programs folder: the user can then put the meter vendor's USBMeter.dll beside dewlark.exe, and
; a log file there too. It never installs a USBMeter.dll of its own.
;
; Options besides NSIS's own /S and /D=: /NOSTATION leaves the history page out (and takes away
; one that an earlier install put in), as unticking it on the components page does.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true

!ifndef VERSION | STAGE | ICON | OUTFILE
  !error "Give VERSION, STAGE, ICON and OUTFILE with -D (dist/make-release.sh does)"
!endif

!define PRODUCT "Dewlark"
!define PUBLISHER "Quorvale Laboratories"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dewlark"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\Dewlark.lnk"
; How a running copy is found and asked to end: its dialog, hidden or not, and the tray menu's Exit.
!define DIALOG_CLASS "#32770"
!define DIALOG_CAPTION "USBRH Thermo-Hygrometer"
!define EXIT_COMMAND 40003
!define END_TIMEOUT_MS 10000
!define SYNCHRONIZE 0x00100000

; The history page on this PC: the station, run as the signed-in user from the sign-in value,
; listening on 127.0.0.1:80, where Dewlark's report goes when its web address names this PC.
!define STATION_EXE "$INSTDIR\station\dewlark-station.exe"
; The station's own default data folder (it takes no --data here): kept by the uninstaller.
!define STATION_DATA "$LOCALAPPDATA\Dewlark\station"
!define STATION_DATABASE "station.db"
; What Setup did with the station, for a silent install, where no one reads the details list.
!define STATION_SETUP_LOG "setup.log"
!define STATION_RUN_VALUE "Dewlark station"
!define HISTORY_SHORTCUT "$SMPROGRAMS\Dewlark history.url"
!define HISTORY_URL "http://127.0.0.1/"
; `start` ends with this status when another program holds the address.
!define STATION_ADDRESS_TAKEN 4
; Dewlark's settings: the web address it reports to, without its scheme, and its log file.
!define SETTINGS_KEY "SOFTWARE\Quorvale Laboratories\dewlark"
!define SETTING_ADDRESS "OutputHTTPURL"
!define SETTING_LOG_FILE "OutputFilename"
; Bounds on the station's commands, so that Setup never waits without end: start and stop wait
; 15 s and 20 s themselves; an import of years of log lines takes a while on a slow PC (the
; bound is on a silence of the command, which prints a line per file).
!define STATION_COMMAND_TIMEOUT_MS 30000
!define STATION_IMPORT_TIMEOUT_MS 600000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Dewlark"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "(C) 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; A copy that Setup ended is started again; a first install has no USBMeter.dll beside the
; program yet, so it is not started unasked.
!define MUI_FINISHPAGE_TEXT "Dewlark needs the meter vendor's USBMeter.dll in its folder, $INSTDIR, or on the PATH. The README tells more."
!define MUI_FINISHPAGE_RUN "$INSTDIR\dewlark.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Dewlark now"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; How many running copies EndRunningCopies ended, and whether one is left that would not end.
Var endedCopies
Var copyLeft
; The open setup.log of the station's data folder while the station's section runs.
Var stationLog

; Asks every running copy to end, as its tray menu's Exit does, and waits for each process to be
; gone: until then dewlark.exe is in use and cannot be replaced or removed. A copy that does not
; end within the timeout is left running and reported in $copyLeft.
!macro DefineEndRunningCopies UN
Function ${UN}EndRunningCopies
  StrCpy $endedCopies 0
  StrCpy $copyLeft 0
  StrCpy $R9 0
  ${Do}
    FindWindow $R0 "${DIALOG_CLASS}" "${DIALOG_CAPTION}"
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    ; A window that stays without a process to wait for is given a few tries, then left.
    ${If} $R9 >= 20
      StrCpy $copyLeft 1
      ${Break}
    ${EndIf}
    IntOp $R9 $R9 + 1
    StrCpy $R1 0
    System::Call "user32::GetWindowThreadProcessId(p R0, *i .R1) i"
    System::Call "kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R1) p .R2"
    DetailPrint "Ending the running Dewlark (process $R1)"
    SendMessage $R0 ${WM_COMMAND} ${EXIT_COMMAND} 0 /TIMEOUT=${END_TIMEOUT_MS}
    ${If} $R2 P<> 0
      System::Call "kernel32::WaitForSingleObject(p R2, i ${END_TIMEOUT_MS}) i .R3"
      System::Call "kernel32::CloseHandle(p R2)"
      ${If} $R3 <> 0
        StrCpy $copyLeft 1
        ${Break}
      ${EndIf}
      IntOp $endedCopies $endedCopies + 1
    ${Else}
      Sleep 500
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro DefineEndRunningCopies ""
!insertmacro DefineEndRunningCopies "un."

; Runs the station with the arguments in $R9 and waits for its end, at most TIMEOUT ms without a
; word from it: its exit status in $R0 ("timeout" or "error" when it did not run to its end) and
; what it printed, both streams, without the last line end, in $R1.
!macro StationCommand TIMEOUT
  nsExec::ExecToStack /TIMEOUT=${TIMEOUT} '"${STATION_EXE}" $R9'
  Pop $R0
  Pop $R1
  ${Do}
    StrCpy $R2 $R1 1 -1
    ${If} $R2 == "$\n"
    ${OrIf} $R2 == "$\r"
      StrCpy $R1 $R1 -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
!macroend

; A line for the details list and, while the station's section runs, for setup.log.
!macro StationNote TEXT
  DetailPrint "${TEXT}"
  ${If} $stationLog != ""
    FileWrite $stationLog "${TEXT}$\r$\n"
  ${EndIf}
!macroend

; Whether RemoveStation left the station's program in place (it did not end).
Var stationLeft

; Ends the station (as signing out does: what it acknowledged is stored) and takes away what the
; history page's section installed. Its data folder, with the history, stays: it is the user's.
!macro DefineRemoveStation UN
Function ${UN}RemoveStation
  StrCpy $stationLeft 0
  ${If} ${FileExists} "${STATION_EXE}"
    StrCpy $R9 "stop"
    !insertmacro StationCommand ${STATION_COMMAND_TIMEOUT_MS}
    DetailPrint "History page: $R1"
    Delete "${STATION_EXE}"
    ${If} ${FileExists} "${STATION_EXE}"
      StrCpy $stationLeft 1
      Return
    ${EndIf}
  ${EndIf}
  RMDir /r "$INSTDIR\station\zoneinfo"
  RMDir "$INSTDIR\station"
  DeleteRegValue HKCU "${RUN_KEY}" "${STATION_RUN_VALUE}"
  Delete "${HISTORY_SHORTCUT}"
FunctionEnd
!macroend
!insertmacro DefineRemoveStation ""
!insertmacro DefineRemoveStation "un."

; The station of a first install: one named after this computer (the page shows it; `rename`
; changes it), Dewlark's web address pointed at it unless the user has set one, and the log file
; that Dewlark is set to write imported into it, so that the page starts with the history the
; user already has.
Function MakeStation
  StrCpy $R3 ""
  System::Call 'kernel32::GetComputerNameW(w .R3, *i ${NSIS_MAX_STRLEN}) i .R4'
  ${If} $R3 == ""
    StrCpy $R3 "This PC"
  ${EndIf}
  StrCpy $R9 'add "$R3"'
  !insertmacro StationCommand ${STATION_COMMAND_TIMEOUT_MS}
  ; What add prints is the station's report path, /r/ and its token, and nothing else.
  StrCpy $R2 $R1 3
  ${If} $R0 != 0
  ${OrIf} $R2 != "/r/"
    !insertmacro StationNote "History page: no station was made: $R1"
    Return
  ${EndIf}
  StrCpy $R5 "127.0.0.1$R1"
  !insertmacro StationNote "History page: station $\"$R3$\" made; its reports go to $R5"

  ; Never over an address the user typed, whichever server it names.
  ReadRegStr $R4 HKCU "${SETTINGS_KEY}" "${SETTING_ADDRESS}"
  ${If} $R4 == ""
    WriteRegStr HKCU "${SETTINGS_KEY}" "${SETTING_ADDRESS}" "$R5"
    !insertmacro StationNote "Dewlark's web address is now $R5"
  ${Else}
    !insertmacro StationNote "Dewlark's web address stays $R4"
  ${EndIf}

  ReadRegStr $R4 HKCU "${SETTINGS_KEY}" "${SETTING_LOG_FILE}"
  ${If} $R4 != ""
  ${AndIf} ${FileExists} "$R4"
    StrCpy $R9 'import --station $R1 "$R4"'
    !insertmacro StationCommand ${STATION_IMPORT_TIMEOUT_MS}
    !insertmacro StationNote "History page: import of $R4: $R1"
  ${EndIf}
FunctionEnd

Section "Dewlark" SecProgram
  SectionIn RO
  Call EndRunningCopies
  ${If} $copyLeft <> 0
    MessageBox MB_OK|MB_ICONSTOP "Dewlark is running and did not end. End it from its menu (Exit), then run Setup again." /SD IDOK
    SetErrorLevel 3
    Abort "Dewlark is still running."
  ${EndIf}

  SetOutPath "$INSTDIR"
  ClearErrors
  File "${STAGE}/dewlark.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Setup could not write all of Dewlark's files to $INSTDIR." /SD IDOK
    SetErrorLevel 4
    Abort "Dewlark's files could not be written."
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\dewlark.exe" "" "$INSTDIR\dewlark.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dewlark.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start Dewlark at sign-in" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dewlark.exe"'
SectionEnd

; Chosen unless unticked (or /NOSTATION): most people with a meter have this one PC and nothing
; else, and without a station here they have no history page at all. It listens on 127.0.0.1
; only, so nothing of it is open to the network.
Section "History page on this PC" SecStation
  ; A database in the data folder means that this user has had the station before: an update, or
  ; an install after an uninstall, whose station, web address and history are there already.
  StrCpy $R8 1
  ${If} ${FileExists} "${STATION_DATA}\${STATION_DATABASE}"
    StrCpy $R8 0
  ${EndIf}
  CreateDirectory "${STATION_DATA}"
  ClearErrors
  FileOpen $stationLog "${STATION_DATA}\${STATION_SETUP_LOG}" w
  ${If} ${Errors}
    StrCpy $stationLog ""
  ${EndIf}

  ; The running station holds its program; asked to end, it stores what it acknowledged first.
  ; One that does not end keeps running as it was: the rest of Dewlark is installed all the same.
  ${If} ${FileExists} "${STATION_EXE}"
    StrCpy $R9 "stop"
    !insertmacro StationCommand ${STATION_COMMAND_TIMEOUT_MS}
    !insertmacro StationNote "History page: $R1"
    ${If} $R0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The history page's station is running and did not end, so it was not updated:$\r$\n$R1$\r$\nSign out and in again, then run Setup again." /SD IDOK
      SetErrorLevel 3
      Goto stationDone
    ${EndIf}
  ${EndIf}

  ; Zone files that an earlier release had and this one has not go with the folder.
  RMDir /r "$INSTDIR\station\zoneinfo"
  SetOutPath "$INSTDIR\station"
  ClearErrors
  File "${STAGE}/station/dewlark-station.exe"
  File /r "${STAGE}/station/zoneinfo"
  ${If} ${Errors}
    !insertmacro StationNote "History page: Setup could not write all of its files to $INSTDIR\station"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Setup could not write all of the history page's files to $INSTDIR\station; the rest of Dewlark is installed." /SD IDOK
    SetErrorLevel 4
    Goto stationDone
  ${EndIf}
  ; The program is a windowless one: at sign-in it starts without a console.
  WriteRegStr HKCU "${RUN_KEY}" "${STATION_RUN_VALUE}" '"${STATION_EXE}" serve'
  WriteINIStr "${HISTORY_SHORTCUT}" "InternetShortcut" "URL" "${HISTORY_URL}"

  StrCpy $R9 "start"
  !insertmacro StationCommand ${STATION_COMMAND_TIMEOUT_MS}
  StrCpy $R6 $R0
  StrCpy $R7 $R1
  !insertmacro StationNote "History page: $R7"
  ; serve makes the database before it listens, and ends at once on an address that is taken:
  ; run so, it leaves the database that the station below needs, ready for the sign-in at which
  ; the address is free again.
  ${If} $R6 != 0
  ${AndIfNot} ${FileExists} "${STATION_DATA}\${STATION_DATABASE}"
    StrCpy $R9 "serve"
    !insertmacro StationCommand ${STATION_COMMAND_TIMEOUT_MS}
  ${EndIf}
  ${If} $R8 = 1
    ${If} ${FileExists} "${STATION_DATA}\${STATION_DATABASE}"
      Call MakeStation
    ${Else}
      !insertmacro StationNote "History page: no database in ${STATION_DATA}, so no station was made"
    ${EndIf}
  ${EndIf}

  ; The rest is installed; the user is told why the page is not there yet.
  ${If} $R6 = ${STATION_ADDRESS_TAKEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The history page cannot start now:$\r$\n$R7$\r$\n$\r$\nDewlark's report and the page need port 80 of this PC. End that program or change its port; the history page then starts at the next sign-in." /SD IDOK
  ${ElseIf} $R6 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The history page did not start:$\r$\n$R7$\r$\n$\r$\nIts log is in ${STATION_DATA}; it is started again at the next sign-in." /SD IDOK
  ${EndIf}
stationDone:
  ${If} $stationLog != ""
    FileClose $stationLog
    StrCpy $stationLog ""
  ${EndIf}
SectionEnd

Section "-Finish"
  ; An update without the sign-in option takes away the value an earlier install wrote.
  ${IfNot} ${SectionIsSelected} ${SecRun}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ; An update without the history page takes away one that an earlier install put in.
  ${IfNot} ${SectionIsSelected} ${SecStation}
    Call RemoveStation
    ${If} $stationLeft <> 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The history page's station is running and did not end; it stays installed. Sign out and in again, then run Setup again." /SD IDOK
      SetErrorLevel 3
    ${EndIf}
  ${EndIf}
  ; In the installed-programs list: what is installed now.
  SectionGetSize ${SecProgram} $0
  ${If} ${SectionIsSelected} ${SecStation}
    SectionGetSize ${SecStation} $1
    IntOp $0 $0 + $1
  ${EndIf}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; Dewlark runs unattended: a silent update must not leave it ended. With pages, the finish
  ; page offers the same.
  ${If} ${Silent}
  ${AndIf} $endedCopies > 0
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\dewlark.exe"'
  ${EndIf}
SectionEnd

Function FinishPageShow
  ${If} $endedCopies > 0
    ${NSD_Check} $mui.FinishPage.Run
  ${EndIf}
FunctionEnd

; The settings in the registry, log files, a USBMeter.dll that the user put in the folder and the
; station's data (its history) are the user's: only what Setup installed is removed, and the
; folder only when nothing else is left.
Section "Uninstall"
  Call un.EndRunningCopies
  ${If} $copyLeft <> 0
    MessageBox MB_OK|MB_ICONSTOP "Dewlark is running and did not end. End it from its menu (Exit), then uninstall it again." /SD IDOK
    SetErrorLevel 3
    Abort "Dewlark is still running."
  ${EndIf}

  Call un.RemoveStation
  ${If} $stationLeft <> 0
    MessageBox MB_OK|MB_ICONSTOP "The history page's station is running and did not end. Sign out and in again, then uninstall Dewlark again." /SD IDOK
    SetErrorLevel 3
    Abort "The history page's station is still running."
  ${EndIf}

  ClearErrors
  Delete "$INSTDIR\dewlark.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\dewlark.exe could not be removed." /SD IDOK
    SetErrorLevel 4
    Abort "dewlark.exe could not be removed."
  ${EndIf}
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Last, so that an uninstall that stopped early can be started again from the list.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOSTATION" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecStation}
  ${EndIf}
FunctionEnd
