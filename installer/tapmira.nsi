; Setup program of Tapmira Receiver, built by the CMake target "installer":
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.18 -DAPP_EXE_FILE=... -DHELPER_FILE=...
;            -DICON_FILE=icon.png -DAPP_ICON_FILE=app.ico -DOUT_FILE=... [-DSIGN_SCRIPT=...] tapmira.nsi
;
; Switches: /S, /SILENT or /VERYSILENT install without any page or question (the update of
; the receiver passes "/SILENT /CLOSEAPPLICATIONS /NORESTART"); a running receiver is always
; closed before its files are replaced, and nothing here ever restarts Windows, so the other
; two are accepted as they are. The uninstaller takes /S and /REMOVEDATA (also delete the
; data folder %APPDATA%\TapmiraServer and %LOCALAPPDATA%\Tapmira, the crash dumps).
;
; Install folder: the one given (/D=, the folder page) when it is empty or holds an earlier
; install of ours, else "Tapmira Receiver" inside it. A folder outside Program Files gets the
; rights of Program Files, so that no user can change the uninstaller that later runs elevated.

; Debian's Wine and every supported Windows are 64-bit; the default 32-bit stub is not.
Target amd64-unicode
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | APP_EXE_FILE | HELPER_FILE | ICON_FILE | APP_ICON_FILE | OUT_FILE
  !error "VERSION, APP_EXE_FILE, HELPER_FILE, ICON_FILE, APP_ICON_FILE and OUT_FILE must be defined"
!endif
!ifdef SIGN_SCRIPT
  !finalize '"${SIGN_SCRIPT}" "%1"' = 0
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!define APP_NAME "Tapmira Receiver"
!define APP_EXE "TapmiraReceiver.exe"
!define PUBLISHER "Tapmira"
!define ARP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TapmiraReceiver"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tapmira_Receiver"
!define DATA_FOLDER "TapmiraServer"
!define WINDOW_CLASS "TapmiraReceiverWindow"
!define WINDOW_TITLE "Tapmira Receiver"
; The receiver's orderly stop waits up to 2 s for its receive loop and then saves the layouts.
!define CLOSE_WAIT_MS 10000
; Windows Error Reporting keeps the receiver's crash dumps there (the 64-bit view, which
; .onInit selects); the receiver looks for them at start. Expanded for the user who crashed.
!define DUMPS_KEY "SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\${APP_EXE}"
!define DUMPS_FOLDER "%LOCALAPPDATA%\Tapmira\CrashDumps"
!define RULE_UDP "Tapmira Receiver (UDP 3000)"
!define RULE_MDNS "Tapmira Receiver mDNS (UDP 5353)"
; Program Files' rights, by well-known SIDs (group names differ by language): Administrators
; and SYSTEM full control, Users read and run, for the folder and all it will hold.
!define FOLDER_GRANTS "*S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${ARP_KEY}" "InstallLocation"
; The stub itself runs as invoker and asks for elevation in .onInit, the way an updater that
; starts it with CreateProcess (which cannot elevate) needs it.
RequestExecutionLevel user
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} 설치"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

Var WasRunning     ; 1 when a running receiver was closed for this install
Var FreshInstall   ; 1 when no earlier install was found
Var RemoveData     ; uninstaller: 1 deletes the data folder too
Var RemoveDataBox

!define MUI_ABORTWARNING
!define MUI_ICON "${APP_ICON_FILE}"
!define MUI_UNICON "${APP_ICON_FILE}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "지금 Tapmira Receiver 시작"
!define MUI_FINISHPAGE_RUN_FUNCTION StartReceiverAsUser
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"
; The language file names Gulim, which Windows 10/11 outside Korea install only on demand;
; Malgun Gothic ships with every one of them.
SetFont /LANG=${LANG_KOREAN} "Malgun Gothic" 9

; ---------------------------------------------------------------- shared pieces

; Log TEXT: shown in the details and appended to install.log beside the program.
!macro LOG_LINE TEXT
  Push `${TEXT}`
  Call LogLine
!macroend

Function LogLine
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  DetailPrint "$0"
  ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
  StrCpy $0 "[$3-$2-$1 $5:$6:$7] $0$\r$\n"
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $1 "$INSTDIR\install.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    ; UTF-8, as the receiver's own log.
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
    System::Alloc $2
    Pop $3
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r3, i r2, p 0, p 0) i'
    IntOp $2 $2 - 1
    System::Call 'kernel32::WriteFile(p r1, p r3, i r2, *i 0, p 0) i'
    System::Free $3
    FileClose $1
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Asks a running receiver to close (WM_CLOSE to its hidden top-level window, so that its
; orderly stop saves the layouts), waits for its process with a bound, then ends it by force.
; $0 = 1 when one was running. UN is "" or "un.".
!macro CLOSE_RECEIVER_FUNCTION UN
Function ${UN}CloseReceiver
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 0
  ; Bounded: one pass per window, a handful of instances at most.
  ${ForEach} $4 1 8 + 1
    FindWindow $1 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
    ${If} $1 == 0
      ${Break}
    ${EndIf}
    StrCpy $5 1
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2) i'
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i r2) p .r3'
    DetailPrint "실행 중인 Tapmira Receiver 종료 요청 (PID $2)"
    System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0) i'
    ${If} $3 != 0
      System::Call 'kernel32::WaitForSingleObject(p r3, i ${CLOSE_WAIT_MS}) i .r2'
      ${If} $2 != 0
        DetailPrint "Tapmira Receiver 가 응답하지 않아 강제 종료합니다"
        System::Call 'kernel32::TerminateProcess(p r3, i 1) i'
        System::Call 'kernel32::WaitForSingleObject(p r3, i 5000) i'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r3) i'
    ${Else}
      ; Without a handle, the window going away is the best sign; give the stop a moment.
      ${ForEach} $2 1 100 + 1
        System::Call 'user32::IsWindow(p r1) i .r3'
        ${If} $3 == 0
          ${Break}
        ${EndIf}
        Sleep 100
      ${Next}
      Sleep 1000
    ${EndIf}
  ${Next}
  StrCpy $0 $5
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro CLOSE_RECEIVER_FUNCTION ""
!insertmacro CLOSE_RECEIVER_FUNCTION "un."

; Runs "netsh ARGS" quietly; a failure is reported and never fails the (un)install.
!macro NETSH LOGGER ARGS
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" ${ARGS}'
  Pop $0
  Pop $1
  ${If} $0 != 0
    ${LOGGER} `방화벽 규칙 명령 실패 ($0): netsh ${ARGS} $1`
  ${EndIf}
!macroend
!define INSTALL_LOG `!insertmacro LOG_LINE`
!define UNINSTALL_LOG `DetailPrint`

; Opens this program's own file for reading, shared with readers only, and keeps the handle
; until the process ends: from here on nobody can write, rename or delete it, so the elevated
; copy started from it is this same program. (The receiver's update hands its hold on the
; verified file to the new process when it starts it, so there is no gap before this either.)
!macro HOLD_OWN_FILE
  ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w "$EXEPATH", i 0x80000000, i 1, p 0, i 3, i 0, p 0) p'
!macroend

; $0 = 1 with an elevated token, else 0.
!macro GET_ELEVATION
  StrCpy $0 0
  ; TOKEN_QUERY; TokenElevation = 20
  System::Call 'advapi32::OpenProcessToken(p -1, i 0x8, *p .r1) i .r2'
  ${If} $2 != 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 20, *i .r0, i 4, *i .r2) i'
    System::Call 'kernel32::CloseHandle(p r1) i'
  ${EndIf}
!macroend

; Runs this same program elevated (the UAC prompt) with "/ELEVATED ARGS", waits for it and
; leaves its exit status in $0. The helper passes ARGS on as they stand: /D= and _?= are read
; only unquoted and last. /ELEVATED marks that copy: it never starts another one.
!macro RUN_ELEVATED_COPY ARGS
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup_helper.exe" "${HELPER_FILE}"
  ExecWait '"$PLUGINSDIR\setup_helper.exe" elevate "$EXEPATH" /ELEVATED ${ARGS}' $0
!macroend

; $0 = 1 when this run is the elevated copy started by RUN_ELEVATED_COPY, else 0.
!macro GET_ELEVATED_COPY
  Push $1
  Push $2
  StrCpy $0 0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/ELEVATED" $2
  ${IfNot} ${Errors}
    StrCpy $0 1
  ${EndIf}
  Pop $2
  Pop $1
!macroend

; ---------------------------------------------------------------- installer

Function .onInit
  !insertmacro HOLD_OWN_FILE
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/SILENT" $2
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/VERYSILENT" $2
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ; Without an elevated token, the elevated copy does the work; its exit status is ours. The
  ; folder goes along last: the command line this copy got no longer holds a /D=.
  !insertmacro GET_ELEVATED_COPY
  StrCpy $3 $0
  !insertmacro GET_ELEVATION
  ${If} $0 == 0
  ${AndIf} $3 == 0
    ${GetParameters} $1
    !insertmacro RUN_ELEVATED_COPY "$1 /D=$INSTDIR"
    SetErrorLevel $0
    Quit
  ${EndIf}
  StrCpy $FreshInstall 1
  ReadRegStr $2 HKLM "${ARP_KEY}" "InstallLocation"
  ${If} $2 != ""
    StrCpy $FreshInstall 0
  ${EndIf}
  StrCpy $WasRunning 0
FunctionEnd

; $0 = 1 when the folder $1 may take the program: it does not exist yet, is empty, or holds an
; earlier install of ours (the program and its uninstaller). (A drive's root is refused by NSIS
; itself: AllowRootDirInstall is off.)
Function FolderIsFree
  Push $2
  StrCpy $0 0
  ${DirState} "$1" $2
  ${If} $2 != 1
    StrCpy $0 1
  ${ElseIf} ${FileExists} "$1\${APP_EXE}"
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    StrCpy $0 1
  ${EndIf}
  Pop $2
FunctionEnd

; Settles $INSTDIR: the full path of the folder asked for when it is free, else "Tapmira
; Receiver" in it, as setups do. $0 = 0 when that folder is taken as well.
Function PickInstallFolder
  Push $1
  Push $2
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  ${If} $2 > 0
  ${AndIf} $2 < ${NSIS_MAX_STRLEN}
    StrCpy $INSTDIR $1
  ${EndIf}
  ; No closing separator, so that a name can be added.
  StrCpy $2 $INSTDIR 1 -1
  ${If} $2 == "\"
    StrCpy $INSTDIR $INSTDIR -1
  ${EndIf}
  StrCpy $1 $INSTDIR
  Call FolderIsFree
  ${If} $0 == 0
    StrCpy $INSTDIR "$INSTDIR\${APP_NAME}"
    StrCpy $1 $INSTDIR
    Call FolderIsFree
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd

!define FOLDER_TAKEN "설치할 수 없습니다: $INSTDIR 폴더에 다른 파일이 있습니다. 빈 폴더를 고르세요."

Function FolderPageLeave
  Push $0
  StrCpy $R9 $INSTDIR
  Call PickInstallFolder
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONSTOP "${FOLDER_TAKEN}"
    StrCpy $INSTDIR $R9
    Pop $0
    Abort
  ${EndIf}
  Pop $0
FunctionEnd

; Runs "icacls ARGS"; a failure is logged and ends the install, since a folder users may
; change would let them change the uninstaller too.
!macro ICACLS ARGS
  nsExec::ExecToStack '"$SYSDIR\icacls.exe" ${ARGS}'
  Pop $0
  Pop $1
  ${If} $0 != 0
    !insertmacro LOG_LINE `설치 폴더 권한 설정 실패 ($0): icacls ${ARGS} $1`
    MessageBox MB_OK|MB_ICONSTOP "설치 폴더의 권한을 설정하지 못해 설치를 중단합니다: $INSTDIR" /SD IDOK
    Abort
  ${EndIf}
!macroend

; A folder outside Program Files gets Program Files' rights, owned by the administrators, before
; the first file goes in, so that every file inherits them. Inside Program Files it has them.
Function ProtectInstallFolder
  ${ForEach} $2 1 2 + 1
    ${If} $2 == 1
      StrCpy $3 "$PROGRAMFILES64\"
    ${Else}
      StrCpy $3 "$PROGRAMFILES32\"
    ${EndIf}
    StrLen $4 $3
    StrCpy $5 "$INSTDIR\" $4
    ${If} $5 == $3
      Return
    ${EndIf}
  ${Next}
  ; An empty folder that was there before is made again, so that it keeps nobody's own rights.
  RMDir "$INSTDIR"
  CreateDirectory "$INSTDIR"
  !insertmacro ICACLS '"$INSTDIR" /inheritance:r /grant:r ${FOLDER_GRANTS}'
  !insertmacro ICACLS '"$INSTDIR" /setowner *S-1-5-32-544 /T /C'
FunctionEnd

Function StartReceiverAsUser
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup_helper.exe" "${HELPER_FILE}"
  ExecWait '"$PLUGINSDIR\setup_helper.exe" run-as-user "$INSTDIR\${APP_EXE}"' $0
  ${If} $0 == 0
    !insertmacro LOG_LINE "Tapmira Receiver 시작"
  ${Else}
    !insertmacro LOG_LINE "Tapmira Receiver 를 사용자 권한으로 시작하지 못했습니다 (코드 $0) — 시작 메뉴에서 실행하세요"
  ${EndIf}
FunctionEnd

Section "Tapmira Receiver" SecMain
  SectionIn RO
  Call PickInstallFolder
  ${If} $0 == 0
    DetailPrint "${FOLDER_TAKEN}"
    Abort "${FOLDER_TAKEN}"
  ${EndIf}
  Call ProtectInstallFolder
  SetOutPath "$INSTDIR"
  !insertmacro LOG_LINE "${APP_NAME} ${VERSION} 설치 시작: $INSTDIR"
  Call CloseReceiver
  StrCpy $WasRunning $0

  ; The data folder and the Run value belong to the user and stay as they are.
  File "/oname=${APP_EXE}" "${APP_EXE_FILE}"
  ; The tray's picture, where the receiver looks for it.
  File "/oname=icon.png" "${ICON_FILE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  ; Inbound UDP for the phone (3000) and for discovery (mDNS 5353); private and domain
  ; networks only: on a public network the receiver stays unreachable.
  ${If} $FreshInstall == 0
    nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE_UDP}"'
    Pop $0
    Pop $1
    nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE_MDNS}"'
    Pop $0
    Pop $1
  ${EndIf}
  !insertmacro NETSH "${INSTALL_LOG}" 'advfirewall firewall add rule name="${RULE_UDP}" dir=in action=allow program="$INSTDIR\${APP_EXE}" protocol=UDP localport=3000 profile=private,domain'
  !insertmacro NETSH "${INSTALL_LOG}" 'advfirewall firewall add rule name="${RULE_MDNS}" dir=in action=allow program="$INSTDIR\${APP_EXE}" protocol=UDP localport=5353 profile=private,domain'

  WriteRegStr HKLM "${ARP_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ARP_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKLM "${ARP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${ARP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${ARP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${ARP_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${ARP_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${ARP_KEY}" "EstimatedSize" $0

  ; A crash leaves a small dump (threads, stacks, modules): the five newest are kept.
  WriteRegExpandStr HKLM "${DUMPS_KEY}" "DumpFolder" "${DUMPS_FOLDER}"
  WriteRegDWORD HKLM "${DUMPS_KEY}" "DumpCount" 5
  WriteRegDWORD HKLM "${DUMPS_KEY}" "DumpType" 1

  !insertmacro LOG_LINE "${APP_NAME} ${VERSION} 설치 완료"
  ; Silent: start again what was closed, and start a first install. The wizard asks on
  ; its finish page instead.
  ${If} ${Silent}
    ${If} $WasRunning == 1
    ${OrIf} $FreshInstall == 1
      Call StartReceiverAsUser
    ${EndIf}
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------- uninstaller

; The uninstall comes in two parts. The user's own, done with their rights: their receiver,
; their start-with-Windows value and, when asked, their data folder. Then the program's, which
; needs an administrator: without an elevated token the user's copy starts an elevated copy for
; it (without pages) once its own part is done, since that copy may run as another account (a
; standard user types an administrator's password). Each run selects the parts it does, so
; that the progress bar counts those only.
Var StartElevatedCopy  ; 1: this run starts the elevated copy after its own part

Section "un.user" SecUserPart
  Call un.CloseReceiver
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $RemoveData == 1
    SetShellVarContext current
    RMDir /r "$APPDATA\${DATA_FOLDER}"
    ; The crash dumps and the receiver's start stamp.
    RMDir /r "$LOCALAPPDATA\Tapmira"
    SetShellVarContext all
  ${EndIf}
  ${If} $StartElevatedCopy == 1
    !insertmacro RUN_ELEVATED_COPY "/S _?=$INSTDIR"
    SetErrorLevel $0
    ${If} $0 != 0
      Abort "관리자 권한으로 제거하지 못했습니다 (코드 $0)"
    ${EndIf}
  ${EndIf}
SectionEnd

Section "un.program" SecProgramPart
  Call un.CloseReceiver
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\icon.png"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"

  !insertmacro NETSH "${UNINSTALL_LOG}" 'advfirewall firewall delete rule name="${RULE_UDP}"'
  !insertmacro NETSH "${UNINSTALL_LOG}" 'advfirewall firewall delete rule name="${RULE_MDNS}"'

  DeleteRegKey HKLM "${ARP_KEY}"
  DeleteRegKey HKLM "${DUMPS_KEY}"
SectionEnd

Function un.onInit
  !insertmacro HOLD_OWN_FILE
  SetRegView 64
  SetShellVarContext all
  StrCpy $RemoveData 0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  StrCpy $StartElevatedCopy 0
  !insertmacro GET_ELEVATED_COPY
  ${If} $0 == 1
    ; The user's part was done by the copy that started this one.
    !insertmacro UnselectSection ${SecUserPart}
  ${Else}
    !insertmacro GET_ELEVATION
    ${If} $0 == 0
      StrCpy $StartElevatedCopy 1
      !insertmacro UnselectSection ${SecProgramPart}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "설정 데이터" "PIN, 단축키 레이아웃과 로그를 남길지 고릅니다."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "설정 데이터(PIN, 휴대폰의 단축키 레이아웃, 로그)는 다시 설치할 때 그대로 쓰이도록 기본으로 남겨 둡니다."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "내 설정도 삭제"
  Pop $RemoveDataBox
  ${If} $RemoveData == 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $RemoveData
  ${If} $RemoveData == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd
