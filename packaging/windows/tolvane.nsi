; The Windows installer: the staged program folder into Program Files, a Start menu shortcut, and
; an uninstaller that Programs and Features lists. installer.cmake makes it with
;   makensis -DVERSION=1.0.0 -DSTAGE=folder -DESTIMATED_SIZE=KiB -DOUTFILE=setup.exe tolvane.nsi
; where STAGE holds Tolvane\ (the program) and install.nsh/uninstall.nsh (its files, listed).
; Silent: setup.exe /S [/D=C:\Tolvane], Uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"

Name "Tolvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tolvane"
RequestExecutionLevel admin
ManifestDPIAware true
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "Tolvane"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Tolvane ${VERSION} setup"
VIAddVersionKey CompanyName "Tolvane developers"
VIAddVersionKey LegalCopyright "Tolvane developers, MIT License"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/Tolvane/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The shortcut and the uninstaller's entry are the machine's, as the folder is.
Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

Section
    !include "${STAGE}/install.nsh"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    ; The program without a console, so that the window opens with nothing behind it.
    CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\tolvanew.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Tolvane"
    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Tolvane developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\tolvanew.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize ${ESTIMATED_SIZE}
SectionEnd

; Exactly what the installer put there. The folder goes only when empty: a doungle.hex that the
; program saved beside itself is the user's settings, and stays with its folder.
Section Uninstall
    Delete "$SMPROGRAMS\Tolvane.lnk"
    !include "${STAGE}/uninstall.nsh"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
