; The installer writes only the notifier's own files into a folder that it shares with the
; manager and its files. Included by NSIS.template.in after running-notifier.nsh, with
; CADDELOW_FILE_LIST (the package's list of its files, which it installs too, so that the next
; setup knows them) and CADDELOW_EARLIER_FILES (the files that the release before that list
; installed under names other programs' files have, with their SHA-256) defined.
;
; Before anything changes: a file the package would write that is there and is not the
; notifier's (not on the list the last setup installed) stops the setup, exit code 4. After the
; running notifier is closed: a file the package would replace that is in use (a DLL another
; program has loaded) stops it as a held CaddelowNotifier.exe does, exit code 3, and the notifier
; runs again. Then the files of the last setup that the package no longer has are removed, and
; of the release before the list only those that still hold the bytes it shipped; what is left is
; named in the log. The helper (src/setup/setuphelper.cpp) does the checks.

Function CaddelowUnpackFileLists
  Call CaddelowUnpackHelper
  ; Without the times of the build's files: the same commit makes the same installer.
  SetDateSave off
  File "/oname=$PLUGINSDIR\package-files.txt" "${CADDELOW_FILE_LIST}"
  File "/oname=$PLUGINSDIR\earlier-files.txt" "${CADDELOW_EARLIER_FILES}"
  SetDateSave on
FunctionEnd

Function CaddelowCheckOwnFiles
  Push $0
  Call CaddelowUnpackFileLists
  nsExec::ExecToLog '"$PLUGINSDIR\CaddelowSetupHelper.exe" own-files "$INSTDIR" "$PLUGINSDIR\package-files.txt" "$PLUGINSDIR\earlier-files.txt"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR holds files of another program under the names of the notifier's files (named in the details). Nothing was changed." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  Pop $0
FunctionEnd

Function CaddelowCheckFilesFree
  Push $0
  nsExec::ExecToLog '"$PLUGINSDIR\CaddelowSetupHelper.exe" free-files "$INSTDIR" "$PLUGINSDIR\package-files.txt"'
  Pop $0
  ${If} $0 != 0
    ${If} $CaddelowNotifierWasRunning == 1
      Call CaddelowStartNotifier
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "A file of the notifier in $INSTDIR is in use by another program (named in the details). Nothing was changed. Close that program and try again." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Pop $0
FunctionEnd

Function CaddelowRemoveEarlierFiles
  Push $0
  Push $1
  nsExec::ExecToLog '"$PLUGINSDIR\CaddelowSetupHelper.exe" remove-earlier "$INSTDIR" "$PLUGINSDIR\package-files.txt" "$PLUGINSDIR\earlier-files.txt"'
  Pop $0
  ; The uninstaller of a release before the list had a name other programs' uninstallers have:
  ; it goes only where the registry still names it as the notifier's.
  ReadRegStr $0 SHCTX "${CADDELOW_UNINSTALL_KEY}" "UninstallString"
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    ${If} $0 == '"$INSTDIR\Uninstall.exe"'
      Delete "$INSTDIR\Uninstall.exe"
      StrCpy $0 "removed $INSTDIR\Uninstall.exe"
    ${Else}
      StrCpy $0 "left, as the registry does not name it the notifier's: $INSTDIR\Uninstall.exe"
    ${EndIf}
    DetailPrint $0
    CreateDirectory "$INSTDIR\CaddelowNotifier"
    FileOpen $1 "$INSTDIR\CaddelowNotifier\upgrade.log" a
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
