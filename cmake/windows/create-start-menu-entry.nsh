; The Start-menu entry "Caddelow Notifier", included where the installer fills the Start-menu
; folder the user chose: made with NSIS's own shortcut command, then given the notifier's
; application user-model id, which NSIS has no command for, through the link's property store.
; A failure there leaves a plain entry that still starts the notifier.
!include LogicLib.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Caddelow Notifier.lnk" "$INSTDIR\CaddelowNotifier.exe"

  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  ; Apartment-threaded (2); S_OK and S_FALSE are both balanced by CoUninitialize below.
  System::Call 'OLE32::CoInitializeEx(p0,i2)i.r5'
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '("$SMPROGRAMS\$STARTMENU_FOLDER\Caddelow Notifier.lnk",${STGM_READWRITE}).r0'
      ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3)'
      ${If} $0 = 0
      ${AndIf} $3 P<> 0
        System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r4'
        ; The value's text is the property variant's own, freed by PropVariantClear.
        System::Call 'SHLWAPI::SHStrDupW(w "Caddelow.Notifier",*p.r0)'
        System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,p$0)p.r6'
        ${IPropertyStore::SetValue} $3 '($4,$6).r0'
        ${If} $0 = 0
          ${IPropertyStore::Commit} $3 '.r0'
          ${IPersistFile::Save} $2 '("$SMPROGRAMS\$STARTMENU_FOLDER\Caddelow Notifier.lnk",1)'
        ${EndIf}
        System::Call 'OLE32::PropVariantClear(p$6)'
        System::Free $6
        System::Free $4
      ${EndIf}
      !insertmacro ComHlpr_SafeRelease $3
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
  ${If} $5 >= 0
    System::Call 'OLE32::CoUninitialize()'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
