; The MSI's install on this machine (a product of the same upgrade code, registered by Windows
; Installer): the NSIS installer does not install over it, so that one and the other never both
; own the same files. Included by NSIS.template.in with CADDELOW_MSI_UPGRADE_CODE_PACKED defined
; (the upgrade code as Windows Installer's registry packs it); called first in .onInit.
; It says why in a message box (also in the log of a silent install) and ends with exit code 2,
; NSIS's own for a setup that its script stopped.

Function CaddelowRefuseOverMsi
  Push $0
  SetRegView 64
  ClearErrors
  EnumRegValue $0 HKLM "Software\Classes\Installer\UpgradeCodes\${CADDELOW_MSI_UPGRADE_CODE_PACKED}" 0
  SetRegView lastused
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "Caddelow Notifier is installed on this machine by its Windows Installer package (MSI), as an administrator deploys it. Remove that first (Add/Remove Programs, or msiexec /x), then run this setup." /SD IDOK
    Pop $0
    Abort
  ${EndIf}
  Pop $0
FunctionEnd
