; The installer of brindlow for Windows x86-64, built with NSIS 3 (Debian's nsis):
;   makensis -DPROGRAM=<brindlow.exe> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> brindlow.nsi
;
; Its command line, besides NSIS's own /S (silent) and /D=<folder> (last, without quotes):
;   /CURRENTUSER  install for the current user only (the default), under HKCU
;   /ALLUSERS     install for every user of the computer, under HKLM (needs an administrator)
;   /P            passive: no questions, only the progress window
;   /R            start brindlow again when done
;   /UPDATE       update the existing installation, in its folder and mode
;   /ARGS ...     everything after it goes to brindlow when /R starts it, quoted as it came
; The program's updater starts a downloaded installer with "/P /R /UPDATE /ARGS <its arguments>".

Unicode true
; The program is x86-64 only, and Debian's wine runs no 32-bit programs.
Target amd64-unicode

!ifndef PROGRAM | VERSION | OUTFILE
  !error "define PROGRAM (the brindlow.exe to install), VERSION (x.y.z) and OUTFILE"
!endif
!define /ifndef ICON "${__FILEDIR__}/../../app/shell/windows/resources/brindlow.ico"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\brindlow"
!define WEBVIEW2_KEY "SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
; Tries at replacing or removing brindlow.exe, 250 ms apart: a program that has just started its
; own update ends itself, but Windows may keep its file locked for a moment longer.
!define FILE_TRIES 40

Name "brindlow"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "brindlow ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "brindlow"
VIAddVersionKey /LANG=0 "CompanyName" "quorvale"
VIAddVersionKey /LANG=0 "FileDescription" "brindlow installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) quorvale"

Var passive          ; 1 with /P
Var restart          ; 1 with /R
Var update           ; 1 with /UPDATE
Var program_args     ; what followed /ARGS, verbatim
Var command_line_dir ; the folder given with /D=, which MultiUser's defaults would overwrite

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR "brindlow"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_FUNCTION on_install_mode
!define MULTIUSER_INSTALLMODEPAGE_SHOWUSERNAME
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MULTIUSER_PAGE_CUSTOMFUNCTION_PRE skip_choice_page
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_choice_page
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_finish_page
!define MUI_FINISHPAGE_RUN "$INSTDIR\brindlow.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Writes a line to the details and, in an installer that may ask questions, shows it in a box.
!macro tell_player ICON_STYLE TEXT
  DetailPrint "${TEXT}"
  ${IfNot} ${Silent}
  ${AndIf} $passive != 1
    MessageBox MB_OK|${ICON_STYLE} "${TEXT}"
  ${EndIf}
!macroend

; ---- Command line --------------------------------------------------------------------------------

!macro skip_blanks ; advances $R2 in $R0 (of length $R1) past blanks
  ${DoWhile} $R2 < $R1
    StrCpy $R3 $R0 1 $R2
    ${If} $R3 != " "
    ${AndIf} $R3 != "$\t"
      ${ExitDo}
    ${EndIf}
    IntOp $R2 $R2 + 1
  ${Loop}
!macroend

; Reads this installer's switches up to /ARGS; what follows /ARGS is kept as it was written, for
; brindlow's own command line parser. A switch may come in quotes.
Function read_command_line
  ${GetParameters} $R0
  StrLen $R1 $R0
  StrCpy $R2 0 ; position in $R0
  ${Do}
    !insertmacro skip_blanks
    ${If} $R2 >= $R1
      ${ExitDo}
    ${EndIf}
    StrCpy $R4 "" ; the token without its quotes
    StrCpy $R5 0  ; 1 inside quotes
    ${DoWhile} $R2 < $R1
      StrCpy $R3 $R0 1 $R2
      ${If} $R3 == '"'
        IntOp $R5 1 - $R5
      ${ElseIf} $R5 = 0
      ${AndIf} $R3 == " "
        ${ExitDo}
      ${ElseIf} $R5 = 0
      ${AndIf} $R3 == "$\t"
        ${ExitDo}
      ${Else}
        StrCpy $R4 "$R4$R3"
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
    ${If} $R4 == "/ARGS"
      !insertmacro skip_blanks
      StrCpy $program_args $R0 "" $R2
      ${ExitDo}
    ${ElseIf} $R4 == "/P"
      StrCpy $passive 1
    ${ElseIf} $R4 == "/R"
      StrCpy $restart 1
    ${ElseIf} $R4 == "/UPDATE"
      StrCpy $update 1
    ${ElseIf} $R4 == "/S"
      ; NSIS itself only sees an unquoted /S.
      SetSilent silent
    ${EndIf}
  ${Loop}
FunctionEnd

; ---- Install mode and folder ---------------------------------------------------------------------

; Called by MultiUser whenever the mode is set: the folder of /D=, else the folder of an earlier
; installation in that mode, else MultiUser's default for the mode.
Function on_install_mode
  ${If} $command_line_dir != ""
    StrCpy $INSTDIR $command_line_dir
  ${Else}
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
FunctionEnd

; An update goes where the installation it updates is, in the same mode; a per-user installation
; comes first, as the one the updating program most likely runs from.
Function use_existing_installation
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    Call MultiUser.InstallMode.CurrentUser
    StrCpy $INSTDIR $0
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    Call MultiUser.InstallMode.AllUsers
    ${If} $MultiUser.InstallMode != "AllUsers"
      MessageBox MB_OK|MB_ICONSTOP "brindlow is installed for all users of this computer: only an administrator can update it." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  StrCpy $command_line_dir $INSTDIR
  Call read_command_line
  !insertmacro MULTIUSER_INIT
  ${If} $update = 1
    Call use_existing_installation
  ${EndIf}
FunctionEnd

; The mode and folder pages ask questions: a passive run has none, an update knows the answers.
Function skip_choice_page
  ${If} $passive = 1
  ${OrIf} $update = 1
    Abort
  ${EndIf}
FunctionEnd

; With /R the program starts by itself when the installer closes.
Function skip_finish_page
  ${If} $passive = 1
  ${OrIf} $restart = 1
    Abort
  ${EndIf}
FunctionEnd

; ---- Install -------------------------------------------------------------------------------------

Function install_program
  SetOverwrite try
  StrCpy $R0 0
  ${Do}
    ClearErrors
    File "/oname=brindlow.exe" "${PROGRAM}"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${If} $R0 = 0
      DetailPrint "brindlow.exe is in use: waiting for brindlow to close"
      SetDetailsPrint none ; each try would add a line of its own
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= ${FILE_TRIES}
      SetDetailsPrint both
      SetOverwrite on
      !insertmacro tell_player MB_ICONSTOP "$INSTDIR\brindlow.exe cannot be replaced: close brindlow and run the installer again."
      Abort "brindlow.exe is in use"
    ${EndIf}
    Sleep 250
  ${Loop}
  SetDetailsPrint both
  SetOverwrite on
FunctionEnd

Function write_uninstall_entry
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "brindlow"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "quorvale"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brindlow.exe"
  ; The mode goes with the uninstaller's command line: both installations may exist side by side.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
FunctionEnd

; $0: the version of the WebView2 runtime in the key of the current registry view, or "".
!macro read_webview2_version ROOT
  ReadRegStr $0 ${ROOT} "${WEBVIEW2_KEY}" "pv"
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
!macroend

; The web view runtime is the system's, not ours: when it is missing brindlow is installed all
; the same, and the player is told where to get it.
Function check_webview2
  SetRegView 32
  !insertmacro read_webview2_version HKLM
  SetRegView 64
  ${If} $0 == ""
    !insertmacro read_webview2_version HKLM
  ${EndIf}
  ${If} $0 == ""
    !insertmacro read_webview2_version HKCU
  ${EndIf}
  ${If} $0 != ""
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found"
    Return
  ${EndIf}
  !insertmacro tell_player MB_ICONINFORMATION "brindlow needs the Microsoft Edge WebView2 Runtime to start, and this computer does not have it (Windows 11 and an up-to-date Windows 10 come with it). brindlow is installed; get the runtime from Microsoft at ${WEBVIEW2_URL}"
FunctionEnd

Section "brindlow" main
  SectionIn RO
  ${If} $passive = 1
    SetAutoClose true
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call install_program
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\brindlow.lnk" "$INSTDIR\brindlow.exe"
  Call write_uninstall_entry
  Call check_webview2
SectionEnd

Function .onInstSuccess
  ${If} $restart = 1
    Exec '"$INSTDIR\brindlow.exe" $program_args'
  ${EndIf}
FunctionEnd

; ---- Uninstall -----------------------------------------------------------------------------------

; Without /CURRENTUSER or /ALLUSERS, the mode whose registered folder is the one being removed.
Function un.mode_of_folder
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CURRENTUSER" $1
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    Call un.MultiUser.InstallMode.CurrentUser
    Return
  ${EndIf}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    Call un.MultiUser.InstallMode.AllUsers
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
  Call un.mode_of_folder
FunctionEnd

; Removes exactly what the installer put there. The player's library and settings live in
; %APPDATA%\quorvale and stay.
Section "Uninstall"
  StrCpy $R0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\brindlow.exe"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= ${FILE_TRIES}
      ; Nothing else is removed either: the uninstaller stays registered for a later try.
      MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\brindlow.exe cannot be removed: close brindlow and uninstall again." /SD IDOK
      Abort "brindlow.exe is in use"
    ${EndIf}
    Sleep 250
  ${Loop}
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\brindlow.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  RMDir "$INSTDIR"
SectionEnd
