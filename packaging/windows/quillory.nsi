; Quillory's Windows installer: for the current user, without administrator
; rights, into the user's own programs folder, with a Start-menu entry and an
; uninstaller that removes exactly what was installed.
;
; scripts/windows.sh passes, with -D:
;   VERSION    the program's version, 3.5.1
;   OUTFILE    the installer to write
;   FILES      an include file of CreateDirectory/File lines for the folder
;   UNFILES    an include file of the matching Delete/RMDir lines
;   LICENCE    the text of the licence page (stage.py writes it)
;   ICON       quillory.ico, the program's icon
;
; Exit status, with /S as without: 0 installed; 1 cancelled by the user;
; 2 stopped, because a quillory.exe is running (nothing changed; with /S
; there is no one to ask) or the installed version's uninstaller failed.
Unicode true
; Debian's wine64 runs only 64-bit programs, and the program is 64-bit too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillory"

Name "Quillory ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Quillory"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
LicenseData "${LICENCE}"
ShowInstDetails show
ShowUninstDetails show

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $R0 to the full path of a running quillory.exe (any, not only this
; folder's: its name alone where the path cannot be read), or to "" when none
; runs. Uses $0-$8.
!macro FIND_RUNNING_QUILLORY un
Function ${un}FindRunningQuillory
  StrCpy $R0 ""
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'  ; TH32CS_SNAPPROCESS
  IntPtrCmp $0 -1 done 0 0
  ; PROCESSENTRY32W as 64-bit Windows lays it out: 568 bytes, the name at 44.
  System::Call '*(i 568, &i564) p .r1'
  System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
  next:
    IntCmp $2 0 close
    System::Call '*$1(i, i, i .r3, i, l, i, i, i, i, i, &w260 .r4)'
    StrCmp $4 "quillory.exe" found  ; StrCmp ignores case, as Windows does
    System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    Goto next
  found:
    StrCpy $R0 $4
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r5'  ; PROCESS_QUERY_LIMITED_INFORMATION
    IntPtrCmp $5 0 close
    StrCpy $6 ${NSIS_MAX_STRLEN}
    System::Call 'kernel32::QueryFullProcessImageNameW(p r5, i 0, w .r7, *i r6) i .r8'
    IntCmp $8 0 +2
    StrCpy $R0 $7
    System::Call 'kernel32::CloseHandle(p r5)'
  close:
  System::Free $1
  System::Call 'kernel32::CloseHandle(p r0)'
  done:
FunctionEnd

; Returns once no quillory.exe runs: a running one would keep its files
; from being replaced or removed. The user is asked to close it; with /S,
; or when the user cancels, nothing is changed.
Function ${un}CloseQuillory
  retry:
    Call ${un}FindRunningQuillory
    StrCmp $R0 "" 0 +2
    Return
    IfSilent stop
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Quillory is running:$\r$\n$\r$\n$R0$\r$\n$\r$\nPlease close it, then choose Retry." IDRETRY retry
    SetErrorLevel 1
    Quit
  stop:
    SetErrorLevel 2
    Quit
FunctionEnd
!macroend
!insertmacro FIND_RUNNING_QUILLORY ""
!insertmacro FIND_RUNNING_QUILLORY "un."

; Runs the uninstaller of an installed Quillory in folder $0, so that no file
; of an older version stays behind. The same version is removed and put back.
; Its own /S uninstaller keeps what the user added to the folder.
Function RemoveInstalled
  IfFileExists "$0\uninstall.exe" 0 done
  DetailPrint "Removing the installed Quillory from $0"
  ClearErrors
  ; _?= runs the uninstaller in place, so that it can be waited for; it then
  ; leaves itself, and so its folder, behind.
  ExecWait '"$0\uninstall.exe" /S _?=$0' $1
  IfErrors failed
  IntCmp $1 0 0 failed failed
  Delete "$0\uninstall.exe"
  RMDir "$0"
  Goto done
  failed:
    MessageBox MB_OK|MB_ICONSTOP "The installed Quillory in $0 could not be removed ($1). The installation stops here." /SD IDOK
    SetErrorLevel 2
    Quit
  done:
FunctionEnd

Section "Quillory"
  SetShellVarContext current
  Call CloseQuillory
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" +2
  Call RemoveInstalled
  StrCpy $0 "$INSTDIR"
  Call RemoveInstalled
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quillory.lnk" "$INSTDIR\quillory.exe" "" "$INSTDIR\quillory.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillory"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quillory developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillory.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseQuillory
  ; File by file, so that nothing a user put into the folder is lost.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quillory.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
