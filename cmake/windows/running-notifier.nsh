; A notifier that runs while the installer or the uninstaller works: asked to close before any of
; its files is touched, ended by force only when it is this install's and did not end, and
; started again after an upgrade. Included by NSIS.template.in before its pages, with
; CADDELOW_UNINSTALL_KEY and CADDELOW_SETUP_HELPER (the copy of the helper that the package
; carries) defined.
;
; The helper (src/setup/setuphelper.cpp) does the work; it travels inside the setup and runs from
; its temporary folder. The notifier of the setup's session listens on the event
; "Local\CaddelowNotifier-Close", which the Administrators may set whichever account elevated the
; setup; set, the notifier ends as on "Quit": icon removed, exit code 0. The helper waits until
; that notifier has given up its claim ("Local\CaddelowNotifier") and the processes of the
; installed CaddelowNotifier.exe have ended. What still runs from the installed file after that
; is ended by force: a notifier that cannot be asked (a release without the event) or one of
; another session (another user's, or any user's when the setup runs as SYSTEM in session 0).
; Such a user's notifier comes back at their next logon through their Startup link (after an
; upgrade), or is gone (after an uninstall). A program of the same name that runs from another
; folder is never ended by force. When the installed CaddelowNotifier.exe is still in use after
; all that (a process the helper cannot open, another program holding the file), the setup stops
; before it replaces or removes any file: it starts the notifier that ran again, says why in a
; message box, and ends; a silent setup ends with exit code 3.

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Var CaddelowNotifierWasRunning
Var CaddelowNotifierStarted

!macro CaddelowCloseNotifierFunction UN
; Unpacks the helper into the setup's temporary folder (once is enough, again does no harm).
Function ${UN}CaddelowUnpackHelper
  InitPluginsDir
  File "/oname=$PLUGINSDIR\CaddelowSetupHelper.exe" "${CADDELOW_SETUP_HELPER}"
FunctionEnd

; Starts the installed notifier as the desktop's user, not elevated: the helper hands it to the
; desktop's shell (IShellDispatch2::ShellExecute), the documented way to run a program with the
; rights of the shell's user, whatever account elevated the setup. No shell, no start: the
; Startup link starts the notifier at the next logon. Once per setup.
Function ${UN}CaddelowStartNotifier
  ${If} $CaddelowNotifierStarted != 1
    StrCpy $CaddelowNotifierStarted 1
    Push $0
    Call ${UN}CaddelowUnpackHelper
    nsExec::ExecToLog '"$PLUGINSDIR\CaddelowSetupHelper.exe" start "$INSTDIR\CaddelowNotifier.exe"'
    Pop $0
    Pop $0
  ${EndIf}
FunctionEnd

; Closes the running notifier; CaddelowNotifierWasRunning is 1 when one of this session ran.
; When the installed exe is still in use, nothing has been changed yet, and nothing is: the
; notifier that ran is started again, and the setup ends with exit code 3.
Function ${UN}CaddelowCloseNotifier
  Push $0
  Call ${UN}CaddelowUnpackHelper
  DetailPrint "Closing a running Caddelow Notifier"
  nsExec::ExecToLog '"$PLUGINSDIR\CaddelowSetupHelper.exe" close "$INSTDIR\CaddelowNotifier.exe"'
  Pop $0
  ${If} $0 == 1
  ${OrIf} $0 == 4
    StrCpy $CaddelowNotifierWasRunning 1
  ${Else}
    StrCpy $CaddelowNotifierWasRunning 0
  ${EndIf}
  ${If} $0 == 3
  ${OrIf} $0 == 4
    ${If} $CaddelowNotifierWasRunning == 1
      Call ${UN}CaddelowStartNotifier
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\CaddelowNotifier.exe is in use by another program. Nothing was changed. Close that program and try again." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Pop $0
FunctionEnd
!macroend
!insertmacro CaddelowCloseNotifierFunction ""
!insertmacro CaddelowCloseNotifierFunction "un."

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
