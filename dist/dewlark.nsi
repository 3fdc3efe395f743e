; Dewlark's installer, built by dist/make-release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=folder -DICON=file.ico -DOUTFILE=setup.exe dewlark.nsi
; STAGE holds the files as they go into the zip (dewlark.exe, README.txt, LICENSE.txt).
;
; It installs for the current user only, with no administrator rights, into the user's own
; programs folder: the user can then put the meter vendor's USBMeter.dll beside dewlark.exe, and
; a log file there too. It never installs a USBMeter.dll of its own.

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

  SectionGetSize ${SecProgram} $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dewlark.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start Dewlark at sign-in" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dewlark.exe"'
SectionEnd

Section "-Finish"
  ; An update without the sign-in option takes away the value an earlier install wrote.
  ${IfNot} ${SectionIsSelected} ${SecRun}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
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

; The settings in the registry, log files and a USBMeter.dll that the user put in the folder are
; the user's: only what Setup installed is removed, and the folder only when nothing else is left.
Section "Uninstall"
  Call un.EndRunningCopies
  ${If} $copyLeft <> 0
    MessageBox MB_OK|MB_ICONSTOP "Dewlark is running and did not end. End it from its menu (Exit), then uninstall it again." /SD IDOK
    SetErrorLevel 3
    Abort "Dewlark is still running."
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
