; The Windows installer: zorvane.exe and zorvane-get.exe in Program Files, a
; Start-menu folder with the desktop program, a command prompt for
; zorvane-get and the uninstaller, and an entry in the system's list of
; programs. Built by CMake in the Windows build:
;   makensis -DVERSION=x.y -DAPP_EXE=path\zorvane.exe -DGET_EXE=path\zorvane-get.exe
;            -DOUTFILE=zorvane-setup.exe zorvane.nsi
; Runs without questions with /S (and /D=FOLDER as the last argument to
; install elsewhere); the uninstaller takes /S too.
Unicode true
; 64-bit stub: the programs are 64-bit, and so is the Program Files folder it uses.
Target amd64-unicode

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef GET_EXE
  !error "GET_EXE is not defined"
!endif
!ifndef APP_EXE
  !error "APP_EXE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "zorvane-setup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvane"

Name "Zorvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zorvane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Zorvane"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=zorvane.exe" "${APP_EXE}"
  File "/oname=zorvane-get.exe" "${GET_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Zorvane"
  CreateShortcut "$SMPROGRAMS\Zorvane\Zorvane.lnk" "$INSTDIR\zorvane.exe"
  ; zorvane-get is a console program: the shortcut opens a command prompt in
  ; the user's folder with its help shown.
  CreateShortcut "$SMPROGRAMS\Zorvane\Zorvane command line.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\zorvane-get.exe" --help"' "$INSTDIR\zorvane-get.exe" 0
  CreateShortcut "$SMPROGRAMS\Zorvane\Uninstall Zorvane.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zorvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\zorvane.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\zorvane.exe"
  Delete "$INSTDIR\zorvane-get.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zorvane\Zorvane.lnk"
  Delete "$SMPROGRAMS\Zorvane\Zorvane command line.lnk"
  Delete "$SMPROGRAMS\Zorvane\Uninstall Zorvane.lnk"
  RMDir "$SMPROGRAMS\Zorvane"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
