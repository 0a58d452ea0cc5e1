; The Quenvale installer: per user, without elevation, into %LOCALAPPDATA%\Programs\Quenvale.
; It installs the tree of the Windows build, registers the thumbnail handler and the .quenvale
; document type under the user's classes, adds a Start-menu shortcut and an uninstall entry.
;
; Neither the installer nor the uninstaller touches a file while Quenvale runs from the folder:
; interactively they ask the user to close it (Retry / Cancel), silently they end with exit code 2
; and change nothing. The installer tells the user when the WebView2 Runtime is missing and offers
; Microsoft's download page, as the program does at start.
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
!include "MUI2.nsh"

!define PRODUCT "Quenvale"
!define PUBLISHER "Quenvale"
!define HOMEPAGE "https://quenvale.com"
!define PROGID "Quenvale.Document"
!define CLASSES "Software\Classes"
; The thumbnail handler's class, and the shell's key for an extension's thumbnail provider.
!define THUMB_CLSID "{5C3E1F0A-7B2D-4D61-9A8E-3F6B2C9D0E41}"
!define THUMBNAIL_PROVIDER "{e357fccd-a995-4576-b01f-234630154e96}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenvale"
; The program's application id: the program sets it for itself, and the shortcut and the document
; type carry it, so the taskbar's jump list and the recent documents belong to the program.
!define APP_ID "Quenvale.Quenvale"
; The WebView2 Runtime's registration with Edge Update, for the machine or for the user alone.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; Exit code of a run that changed nothing because Quenvale runs (NSIS's own for a script's abort).
!define EXIT_RUNNING 2
; SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST): the shell rereads file associations and
; drops the thumbnails and icons it cached for them.
!define NOTIFY_ASSOCIATIONS "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quenvale"
; An update goes where the user put the installation before.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; The first page says what is installed and where; the last one offers to start the program.
!define MUI_ICON "${PROGRAM_ICO}"
!define MUI_UNICON "${PROGRAM_ICO}"
!define MUI_WELCOMEPAGE_TITLE "Install ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}, the 3D editor, for you alone \
  (no administrator rights are needed):$\r$\n$\r$\n\
  - the program and its editor page,$\r$\n\
  - the thumbnail handler that shows each document's picture in Explorer,$\r$\n\
  - .quenvale documents opening with ${PRODUCT},$\r$\n\
  - a shortcut in the Start menu.$\r$\n$\r$\n\
  It goes into $INSTDIR (the next page lets you choose another folder). ${PRODUCT} uses the \
  Microsoft Edge WebView2 Runtime, which Windows 10 and 11 usually have."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION run_program
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Waits until no copy of Quenvale runs from the installation folder. A running program's file and
; the libraries it loaded cannot be opened for writing, which is what replacing or removing them
; needs; a file that is not there yet is in nobody's way. Interactively the user closes Quenvale
; and retries, or cancels; silently the run ends at once. Either way nothing has been changed.
!macro REFUSE_WHILE_RUNNING un
Function ${un}refuse_while_running
  check:
  ${If} ${FileExists} "$INSTDIR\quenvale.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\quenvale.exe" a
    ${If} ${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} is running. Close it (saving your work first), then choose Retry." \
        /SD IDCANCEL IDRETRY check
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; Whether the WebView2 Runtime is registered, for the machine (a 64-bit system keeps the
; registration of the 32-bit Edge Update under WOW6432Node) or for this user: a version that is
; there and not 0.0.0.0. Sets $0 to 1 or 0.
Function webview2_present
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 == ""
    ReadRegStr $1 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; Started as the user who ran the installer, like any program of the Start menu.
Function run_program
  Exec '"$INSTDIR\quenvale.exe"'
FunctionEnd

; The shortcut's System.AppUserModel.ID property, through the shell link's property store:
; IShellLinkW (CLSID_ShellLink), IPersistFile::Load, IPropertyStore::SetValue and Commit,
; IPersistFile::Save. $0 is the shortcut's path. A failure leaves the shortcut without the id,
; which costs the jump list's tie to the shortcut and nothing else.
!define CLSID_SHELLLINK "{00021401-0000-0000-C000-000000000046}"
!define IID_ISHELLLINKW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPERSISTFILE "{0000010B-0000-0000-C000-000000000046}"
!define IID_IPROPERTYSTORE "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
; PKEY_AppUserModel_ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5.
Function set_shortcut_app_id
  System::Call "ole32::CoCreateInstance(g '${CLSID_SHELLLINK}', p 0, i 1, g '${IID_ISHELLLINKW}', *p .r1) i .r9"
  ${If} $9 != 0
    Return
  ${EndIf}
  System::Call "$1->0(g '${IID_IPERSISTFILE}', *p .r2) i .r9"
  ${If} $9 == 0
    ; IPersistFile::Load (slot 5), STGM_READWRITE.
    System::Call "$2->5(w r0, i 2) i .r9"
    ${If} $9 == 0
      System::Call "$1->0(g '${IID_IPROPERTYSTORE}', *p .r3) i .r9"
      ${If} $9 == 0
        ; The key, and a PROPVARIANT of type VT_LPWSTR (31) pointing at the id.
        System::Call "*(&g16 '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
        System::Call "*(&w${NSIS_MAX_STRLEN} '${APP_ID}') p .r5"
        System::Call "*(i2 31, i2 0, i2 0, i2 0, p r5, p 0) p .r6"
        ; IPropertyStore::SetValue (slot 6), Commit (slot 7).
        System::Call "$3->6(p r4, p r6) i .r9"
        ${If} $9 == 0
          System::Call "$3->7() i .r9"
        ${EndIf}
        System::Free $6
        System::Free $5
        System::Free $4
        System::Call "$3->2()"
        ; IPersistFile::Save (slot 6) into the same file.
        ${If} $9 == 0
          System::Call "$2->6(p 0, i 1) i .r9"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Call "$2->2()"
  ${EndIf}
  System::Call "$1->2()"
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

; The uninstall entry starts the uninstaller in place (_?=), so that a run refused because
; Quenvale runs is seen in its exit code by whoever started it. Once nothing is in the way, it hands
; over to a copy of itself in the temporary folder, as NSIS does for an uninstaller started without
; _?=, since the uninstaller's own file can only be removed by a program running from elsewhere.
Function un.onInit
  SetShellVarContext current
  ${If} $EXEDIR == $INSTDIR
    Call un.refuse_while_running
    GetTempFileName $0
    Delete $0
    CreateDirectory $0
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "$0\Uninstall.exe"
    ${IfNot} ${Errors}
      ${If} ${Silent}
        Exec '"$0\Uninstall.exe" /S _?=$INSTDIR'
      ${Else}
        Exec '"$0\Uninstall.exe" _?=$INSTDIR'
      ${EndIf}
      ${IfNot} ${Errors}
        ; Quitting from here would otherwise count as the script's abort.
        SetErrorLevel 0
        Quit
      ${EndIf}
    ${EndIf}
    ; Without a copy the uninstall runs from here and leaves its own file behind.
  ${EndIf}
FunctionEnd

Section "Quenvale"
  Call refuse_while_running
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
  ; The documents of this type belong to the program's jump list.
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "AppUserModelID" "${APP_ID}"

  CreateShortcut "$SMPROGRAMS\Quenvale.lnk" "$INSTDIR\quenvale.exe"
  StrCpy $0 "$SMPROGRAMS\Quenvale.lnk"
  Call set_shortcut_app_id

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenvale.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; The uninstaller starts in place (_?=): see un.onInit.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size in KiB, which is what the list of installed programs shows.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  System::Call "${NOTIFY_ASSOCIATIONS}"

  Call webview2_present
  ${If} $0 == 0
    MessageBox MB_YESNO|MB_ICONEXCLAMATION \
      "${PRODUCT} runs in the Microsoft Edge WebView2 Runtime, which this computer doesn't have.$\r$\n$\r$\n\
      Open Microsoft's download page for it now? (Choose the Evergreen Bootstrapper, then open ${PRODUCT}.)" \
      /SD IDNO IDNO webview2_done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    webview2_done:
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.refuse_while_running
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
  ; The uninstaller that started this copy may still be ending (un.onInit): its file goes once it
  ; has.
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\Uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\Uninstall.exe"
    ${OrIf} $1 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  RMDir "$INSTDIR"

  ; The user's settings and the web view's data stay unless the user asks for them to go; a
  ; silent uninstall keeps them.
  ${If} ${FileExists} "$APPDATA\Quenvale\*.*"
  ${OrIf} ${FileExists} "$LOCALAPPDATA\Quenvale\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove your ${PRODUCT} settings and the web view's data?$\r$\n$\r$\n\
      $APPDATA\Quenvale$\r$\n$LOCALAPPDATA\Quenvale$\r$\n$\r$\n\
      Your documents are not touched either way." \
      /SD IDNO IDNO keep_user_data
    RMDir /r "$APPDATA\Quenvale"
    RMDir /r "$LOCALAPPDATA\Quenvale"
    keep_user_data:
  ${EndIf}

  System::Call "${NOTIFY_ASSOCIATIONS}"
SectionEnd
