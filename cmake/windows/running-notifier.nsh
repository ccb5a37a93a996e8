; A notifier that runs while the installer or the uninstaller works: closed gracefully before any
; of its files is touched, forced only as a last resort, and started again after an upgrade.
; Included by NSIS.template.in before its pages, with CADDELOW_UNINSTALL_KEY defined.
;
; The notifier of the user running the setup listens on the event "Local\CaddelowNotifier-<user
; name>-Close" (its single-instance mutex without "-Close"); set, it ends as on "Quit": icon
; removed, exit code 0. Notifiers of other users logged on to the machine (other sessions) cannot
; be asked: when one of them still runs from the install folder after the wait, every
; CaddelowNotifier.exe is ended with taskkill /F. Such a user's notifier comes back at their next
; logon through their Startup link (after an upgrade), or is simply gone (after an uninstall).

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Var CaddelowNotifierWasRunning
Var CaddelowNotifierStarted

; Asks the notifier to end and waits until no process runs from the install folder any more.
!macro CaddelowCloseNotifierFunction UN
Function ${UN}CaddelowCloseNotifier
  Push $0
  Push $1
  Push $2
  StrCpy $CaddelowNotifierWasRunning 0
  ; The name the notifier builds: its user's name from GetUserNameW. An installer elevated by
  ; the same user has the same name; an administrator's own account does not (see above).
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN}) i .r0'
  ; EVENT_MODIFY_STATE: the right to set the event and nothing more.
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "Local\CaddelowNotifier-$1-Close") p .r0'
  ${If} $0 != 0
    StrCpy $CaddelowNotifierWasRunning 1
    DetailPrint "Closing the running Caddelow Notifier"
    System::Call 'kernel32::SetEvent(p r0)'
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  ; A running program's file cannot be opened for writing: once it can, no notifier runs from
  ; here, whoever started it. Up to five seconds for a graceful end.
  StrCpy $2 0
  ${DoWhile} $2 < 50
    Call ${UN}CaddelowNotifierFileFree
    Pop $0
    ${IfThen} $0 == 1 ${|} ${ExitDo} ${|}
    Sleep 100
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $2 >= 50
    ; The last resort: a notifier that did not answer, or another user's.
    DetailPrint "Ending Caddelow Notifier by force"
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM CaddelowNotifier.exe'
    Pop $0
    StrCpy $2 0
    ${DoWhile} $2 < 50
      Call ${UN}CaddelowNotifierFileFree
      Pop $0
      ${IfThen} $0 == 1 ${|} ${ExitDo} ${|}
      Sleep 100
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Pushes 1 when no process runs from the installed notifier's file (or there is none), else 0.
Function ${UN}CaddelowNotifierFileFree
  Push $0
  ${IfNot} ${FileExists} "$INSTDIR\CaddelowNotifier.exe"
    Pop $0
    Push 1
    Return
  ${EndIf}
  ClearErrors
  FileOpen $0 "$INSTDIR\CaddelowNotifier.exe" a
  ${If} ${Errors}
    Pop $0
    Push 0
    Return
  ${EndIf}
  FileClose $0
  Pop $0
  Push 1
FunctionEnd
!macroend
!insertmacro CaddelowCloseNotifierFunction ""
!insertmacro CaddelowCloseNotifierFunction "un."

; Starts the installed notifier as the logged-on user, not elevated: the running shell (Explorer)
; starts what it is handed, with the user's own rights, as a double click would. Once per setup.
Function CaddelowStartNotifier
  ${If} $CaddelowNotifierStarted != 1
    StrCpy $CaddelowNotifierStarted 1
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\CaddelowNotifier.exe"'
  ${EndIf}
FunctionEnd

; After the files: the size in Add/Remove Programs, and the notifier back when one ran before.
Function CaddelowAfterInstall
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${CADDELOW_UNINSTALL_KEY}" "EstimatedSize" "$0"
  ${If} $CaddelowNotifierWasRunning == 1
    Call CaddelowStartNotifier
  ${EndIf}
FunctionEnd

; The finish page of an interactive install offers to run the notifier, as the user.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Caddelow Notifier"
!define MUI_FINISHPAGE_RUN_FUNCTION CaddelowStartNotifier
