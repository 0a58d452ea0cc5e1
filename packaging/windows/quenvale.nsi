; The Quenvale installer: per user, without elevation, into %LOCALAPPDATA%\Programs\Quenvale.
; It installs the tree of the Windows build, registers the thumbnail handler and the .quenvale
; document type under the user's classes, adds a Start-menu shortcut and an uninstall entry.
;
; Defined by the build (make-installer.cmake):
;   VERSION        the version shown to the user, e.g. 0.1.0
;   VERSION_QUAD   the same with four numbers, for the file's version block
;   OUTFILE        where the installer is written
;   PROGRAM_ICO    the program icon, for the installer and uninstaller
;   FILES          a script of File commands for every file of the tree
;   REMOVE_FILES   a script deleting exactly those files and the folders holding them

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Quenvale"
!define PUBLISHER "Quenvale"
!define HOMEPAGE "https://quenvale.com"
!define PROGID "Quenvale.Document"
!define CLASSES "Software\Classes"
; The thumbnail handler's class, and the shell's key for an extension's thumbnail provider.
!define THUMB_CLSID "{5C3E1F0A-7B2D-4D61-9A8E-3F6B2C9D0E41}"
!define THUMBNAIL_PROVIDER "{e357fccd-a995-4576-b01f-234630154e96}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenvale"
; SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST): the shell rereads file associations and
; drops the thumbnails and icons it cached for them.
!define NOTIFY_ASSOCIATIONS "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quenvale"
; An update goes where the user put the installation before.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${PROGRAM_ICO}"
UninstallIcon "${PROGRAM_ICO}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Quenvale"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The thumbnail handler: an in-process server that the shell may call from any apartment.
  WriteRegStr HKCU "${CLASSES}\CLSID\${THUMB_CLSID}" "" "Quenvale thumbnail handler"
  WriteRegStr HKCU "${CLASSES}\CLSID\${THUMB_CLSID}\InprocServer32" "" "$INSTDIR\quenvale_thumbs.dll"
  WriteRegStr HKCU "${CLASSES}\CLSID\${THUMB_CLSID}\InprocServer32" "ThreadingModel" "Both"

  ; The document type: the extension names its program class and its thumbnail provider.
  WriteRegStr HKCU "${CLASSES}\.quenvale" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\.quenvale\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\.quenvale\ShellEx\${THUMBNAIL_PROVIDER}" "" "${THUMB_CLSID}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Quenvale document"
  ; The program's second icon group is the document icon.
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\quenvale.exe,1"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\quenvale.exe" "%1"'

  CreateShortcut "$SMPROGRAMS\Quenvale.lnk" "$INSTDIR\quenvale.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenvale.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size in KiB, which is what the list of installed programs shows.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  System::Call "${NOTIFY_ASSOCIATIONS}"
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Quenvale.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${CLASSES}\CLSID\${THUMB_CLSID}"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"

  ; The extension's key may hold other programs' values too: only ours go, and the keys that
  ; are left empty by that.
  DeleteRegValue HKCU "${CLASSES}\.quenvale\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${CLASSES}\.quenvale\OpenWithProgids"
  ReadRegStr $0 HKCU "${CLASSES}\.quenvale\ShellEx\${THUMBNAIL_PROVIDER}" ""
  ${If} $0 == "${THUMB_CLSID}"
    DeleteRegKey HKCU "${CLASSES}\.quenvale\ShellEx\${THUMBNAIL_PROVIDER}"
  ${EndIf}
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${CLASSES}\.quenvale\ShellEx"
  ReadRegStr $0 HKCU "${CLASSES}\.quenvale" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.quenvale" ""
  ${EndIf}
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${CLASSES}\.quenvale"

  ; Exactly the files that were installed; a folder goes only once it is empty, so that files
  ; the user put there stay.
  !include "${REMOVE_FILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  System::Call "${NOTIFY_ASSOCIATIONS}"
SectionEnd
