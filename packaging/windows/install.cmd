@echo off
rem Installs TravinUtility from this folder: copies the DLLs, registers them,
rem writes the client settings, gives the key folder and the pass-phrase
rem file an access control list for one account, SYSTEM and Administrators
rem only, and makes the key pair where there is none (travinutil.exe setup
rem --key-pair); then runs travinutil.exe doctor, and fails with its FAIL
rem lines when the set-up does not work. A crypto library file
rem already in a client folder is replaced only when this script put it there
rem (its record in the folder names it with the version it still has); the
rem record also names the folders the script made, for uninstall.cmd, and
rem %ProgramData%\TravinUtility\client-folders.txt every client folder the
rem script installed into.
rem
rem   install.cmd [/user ^| /settings] [/account ACCOUNT] KEY CERT PASSFILE CLIENT32 [CLIENT64]
rem
rem   (default)  machine-wide, from an administrator's prompt: the DLLs go to
rem              Program Files, regsvr32 registers them for every user
rem   /user      for the current user only (regsvr32 /n /i:user), DLLs in
rem              %LOCALAPPDATA%; the settings under HKLM still need an
rem              administrator: without one, the script says what to run
rem   /settings  only the settings, the crypto library files and the ACLs
rem              (administrator), e.g. after a /user install
rem   /account   the one account that may use the key folder and the
rem              pass-phrase file (default: the user running the script;
rem              for a service running as LocalSystem: *S-1-5-18)
rem   KEY, CERT  PrivateKeyPath and CertificatePath (their folder is the key folder)
rem   PASSFILE   KeyPassPhraseFile; made with 32 random characters when missing
rem              (KEY, CERT and PASSFILE: full paths in one folder, the key folder)
rem   CLIENT32   QuellonClientFolder of the 32-bit build (the crypto library goes there)
rem   CLIENT64   QuellonClientFolder of the 64-bit build (64-bit Windows, x64\ present)
setlocal EnableExtensions EnableDelayedExpansion
set "HERE=%~dp0"
set "MODE=machine"
set "ACCOUNT=%USERDOMAIN%\%USERNAME%"
if "%USERDOMAIN%"=="" set "ACCOUNT=%USERNAME%"

:options
if /i "%~1"=="/user" (set "MODE=user" & shift & goto options)
if /i "%~1"=="/settings" (set "MODE=settings" & shift & goto options)
if /i "%~1"=="/account" (set "ACCOUNT=%~2" & set "ACCOUNT_GIVEN=1" & shift & shift & goto options)
if "%~1"=="/?" goto usage
set "KEY=%~1"
set "CERT=%~2"
set "PASSFILE=%~3"
set "CLIENT32=%~4"
set "CLIENT64=%~5"
if "%KEY%"=="" goto usage
if "%CERT%"=="" goto usage
if "%PASSFILE%"=="" goto usage
if "%CLIENT32%"=="" goto usage
rem Full paths only (a relative one would mean the current folder); the key
rem folder is KEY's folder, which holds CERT and PASSFILE too.
set "BADPATH="
for %%P in ("%KEY%" "%CERT%" "%PASSFILE%" "%CLIENT32%" "%CLIENT64%") do call :full_path %%P
if defined BADPATH exit /b 2

rem 64-bit Windows (also when this runs in a 32-bit cmd.exe)?
set "WIN64="
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "WIN64=1"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" set "WIN64=1"
if defined PROCESSOR_ARCHITEW6432 set "WIN64=1"
set "X64="
if defined WIN64 if exist "%HERE%x64\TravinUtility.dll" set "X64=1"
if defined X64 if "%CLIENT64%"=="" (
    echo install: give CLIENT64, the client folder of the 64-bit build
    exit /b 2
)
set "SYS64=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "SYS64=%SystemRoot%\Sysnative"
set "SYS32=%SystemRoot%\System32"
if defined WIN64 set "SYS32=%SystemRoot%\SysWOW64"

set "ADMIN="
net session >nul 2>&1
if not errorlevel 1 set "ADMIN=1"

if "%MODE%"=="settings" goto settings
if "%MODE%"=="machine" if not defined ADMIN (
    echo install: machine-wide installation needs an administrator's prompt; use /user for the current user only
    exit /b 1
)

rem --- the DLLs and their registration ---------------------------------------
if "%MODE%"=="user" (
    set "DEST32=%LOCALAPPDATA%\TravinUtility"
    set "DEST64=%LOCALAPPDATA%\TravinUtility\x64"
    set "REGOPT=/n /i:user"
) else (
    set "DEST32=%ProgramFiles%\TravinUtility"
    if defined WIN64 set "DEST32=%ProgramFiles(x86)%\TravinUtility"
    set "DEST64=%ProgramW6432%\TravinUtility"
    set "REGOPT="
)
call :copy "%HERE%TravinUtility.dll" "%DEST32%"
if errorlevel 1 exit /b 1
call :copy "%HERE%travinutil.exe" "%DEST32%"
if errorlevel 1 exit /b 1
"%SYS32%\regsvr32.exe" /s %REGOPT% "%DEST32%\TravinUtility.dll"
if errorlevel 1 (
    echo install: registering "%DEST32%\TravinUtility.dll" failed
    exit /b 1
)
echo registered "%DEST32%\TravinUtility.dll" (32-bit, %MODE%)
if defined X64 (
    call :copy "%HERE%x64\TravinUtility.dll" "%DEST64%"
    if errorlevel 1 exit /b 1
    call :copy "%HERE%x64\travinutil.exe" "%DEST64%"
    if errorlevel 1 exit /b 1
    "%SYS64%\regsvr32.exe" /s %REGOPT% "%DEST64%\TravinUtility.dll"
    if errorlevel 1 (
        echo install: registering "%DEST64%\TravinUtility.dll" failed
        exit /b 1
    )
    echo registered "%DEST64%\TravinUtility.dll" ^(64-bit, %MODE%^)
)
if defined ADMIN goto settings
echo.
echo The client settings live under HKLM and need an administrator. Ask one to run:
echo   "%~f0" /settings /account "%ACCOUNT%" "%KEY%" "%CERT%" "%PASSFILE%" "%CLIENT32%" "%CLIENT64%"
exit /b 0

rem --- settings, crypto library files, ACLs (administrator) -------------------
:settings
if not defined ADMIN (
    echo install: the client settings under HKLM need an administrator's prompt
    exit /b 1
)
for %%F in ("%KEY%") do set "KEYDIR=%%~dpF"
if "%KEYDIR:~-1%"=="\" set "KEYDIR=%KEYDIR:~0,-1%"

call :client_folder "%HERE%" "%CLIENT32%"
if errorlevel 1 exit /b 1
if defined X64 (
    call :client_folder "%HERE%x64\" "%CLIENT64%"
    if errorlevel 1 exit /b 1
)

rem travinutil.exe setup makes the key folder and the pass-phrase file (owner,
rem SYSTEM and Administrators only, before any secret is written) and writes
rem the settings into each view; the 64-bit one reaches both views.
set "TOOL=%HERE%travinutil.exe"
set "VIEW=32"
if defined X64 (
    set "TOOL=%HERE%x64\travinutil.exe"
    set "VIEW=both"
)
set "ACCOUNTARG="
if defined ACCOUNT_GIVEN set ACCOUNTARG=--account "%ACCOUNT%"
if defined X64 (
    "%TOOL%" setup --key-folder "%KEYDIR%" --private-key "%KEY%" --certificate "%CERT%" --pass-phrase-file "%PASSFILE%" --client-folder32 "%CLIENT32%" --client-folder64 "%CLIENT64%" --view both --key-pair %ACCOUNTARG%
) else (
    "%TOOL%" setup --key-folder "%KEYDIR%" --private-key "%KEY%" --certificate "%CERT%" --pass-phrase-file "%PASSFILE%" --client-folder32 "%CLIENT32%" --view 32 --key-pair %ACCOUNTARG%
)
if errorlevel 1 (
    echo install: travinutil.exe setup failed
    exit /b 1
)
call :settings_view 32 "%CLIENT32%"
if errorlevel 1 exit /b 1
if defined X64 (
    call :settings_view 64 "%CLIENT64%"
    if errorlevel 1 exit /b 1
)
call :size_of "%PASSFILE%"
if not "%SIZE%"=="32" (
    echo install: "%PASSFILE%" holds %SIZE% bytes, not the 32 of a pass phrase
    exit /b 1
)
rem The set-up as the component will see it: doctor's FAIL lines fail the
rem installation (exit status 1 a FAIL, 5 warnings only).
set "DOCTOR=%TEMP%\TravinUtility-doctor-%RANDOM%.txt"
"%TOOL%" doctor >"%DOCTOR%" 2>&1
set "DOCTORSTATUS=%ERRORLEVEL%"
for /f "usebackq tokens=1,*" %%A in ("%DOCTOR%") do (
    if "%%A"=="FAIL" echo %%A %%B
    if "%%A"=="WARN" echo %%A %%B
)
del /q "%DOCTOR%" 2>nul
if not "%DOCTORSTATUS%"=="0" if not "%DOCTORSTATUS%"=="5" (
    echo install: "%TOOL%" doctor found faults ^(the FAIL lines above^): the set-up does not work yet; mend them and run install.cmd again
    exit /b 1
)
echo doctor: the set-up works ^("%TOOL%" doctor checks it again^)
echo done
exit /b 0

rem :settings_view BITS CLIENT: the settings of a view read back as they should be.
:settings_view
set "K=HKLM\SOFTWARE\Vantrel\QuellonClient"
call :reg_is "%K%" QuellonClientFolder "%~2" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" PrivateKeyPath "%KEY%" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" CertificatePath "%CERT%" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" KeyPassPhraseFile "%PASSFILE%" %1
if errorlevel 1 goto reg_failed
echo settings in the %1-bit view of %K% checked
exit /b 0
:reg_failed
echo install: the settings under %K% (/reg:%1) are not as written
exit /b 1

rem :full_path PATH: BADPATH is set, and said, when PATH is given and not a full path.
:full_path
set "P=%~1"
if "%P%"=="" exit /b 0
if "%P:~1,2%"==":\" exit /b 0
if "%P:~0,2%"=="\\" exit /b 0
echo install: "%P%" is not a full path (C:\...)
set "BADPATH=1"
exit /b 0

rem :reg_is KEY NAME DATA BITS: the value reads back as written.
:reg_is
set "GOT="
for /f "tokens=1,2,*" %%A in ('reg query "%~1" /v %2 /reg:%4 2^>nul') do if /i "%%A"=="%2" set "GOT=%%C"
if "!GOT!"=="%~3" exit /b 0
echo install: %~1 %2 (/reg:%4) reads "!GOT!", not "%~3"
exit /b 1

rem :size_of FILE: SIZE is its size in bytes (empty when it is missing).
:size_of
set "SIZE="
if exist "%~1" set "SIZE=%~z1"
exit /b 0

rem :copy FILE FOLDER: the copy is checked against the original.
:copy
if not exist "%~2\" mkdir "%~2"
if errorlevel 1 exit /b 1
copy /y "%~1" "%~2\%~nx1" >nul
if errorlevel 1 (
    echo install: cannot copy "%~1" to "%~2"
    exit /b 1
)
fc /b "%~1" "%~2\%~nx1" >nul 2>&1
if errorlevel 1 (
    echo install: "%~2\%~nx1" differs from "%~1" after copying
    exit /b 1
)
exit /b 0

rem :client_folder SOURCE CLIENT: the crypto library files of SOURCE (a folder
rem ending in \) into the client folder CLIENT, and the record of what this
rem script put there (TravinUtility-installed.txt: "file NAME VERSION" and
rem "folder PATH" lines).
:client_folder
set "CLIENT=%~2"
if "%CLIENT:~-1%"=="\" set "CLIENT=%CLIENT:~0,-1%"
set "RECORD=%CLIENT%\TravinUtility-installed.txt"
set "NEWRECORD=%TEMP%\TravinUtility-installed-%RANDOM%.txt"
type nul >"%NEWRECORD%"
rem The folders made by an earlier run stay recorded; this run adds its own.
if exist "%RECORD%" for /f "usebackq tokens=1,*" %%A in ("%RECORD%") do if "%%A"=="folder" >>"%NEWRECORD%" echo %%A %%B
for %%P in ("%CLIENT%\..") do set "PARENT=%%~fP"
if "%PARENT:~-1%"=="\" set "PARENT=%PARENT:~0,-1%"
rem A drive's root is there (Wine's "if exist" does not see it).
if "%PARENT:~-1%"==":" goto parent_there
if exist "%PARENT%\" goto parent_there
mkdir "%PARENT%"
if errorlevel 1 exit /b 1
>>"%NEWRECORD%" echo folder %PARENT%
:parent_there
if exist "%CLIENT%\" goto client_there
mkdir "%CLIENT%"
if errorlevel 1 exit /b 1
>>"%NEWRECORD%" echo folder %CLIENT%
:client_there
for %%N in (libVTLcrypto_1_0_0_1.dll libVTLcrypto_1_0_0_4.dll) do (
    call :crypto_file "%~1%%N" "%CLIENT%"
    if errorlevel 1 (
        del /q "%NEWRECORD%"
        exit /b 1
    )
)
copy /y "%NEWRECORD%" "%RECORD%" >nul
if errorlevel 1 exit /b 1
del /q "%NEWRECORD%"
call :remember_folder "%CLIENT%"
exit /b 0

rem :remember_folder CLIENT: CLIENT in the list of client folders that
rem uninstall.cmd cleans, once.
:remember_folder
set "LIST=%ProgramData%\TravinUtility\client-folders.txt"
if not exist "%ProgramData%\TravinUtility\" mkdir "%ProgramData%\TravinUtility"
if exist "%LIST%" for /f "usebackq tokens=1,*" %%A in ("%LIST%") do if /i "%%B"=="%~1" exit /b 0
>>"%LIST%" echo folder %~1
exit /b 0

rem :crypto_file FILE CLIENT: copies FILE unless CLIENT holds a file of that
rem name that this script did not put there (or that changed version since).
:crypto_file
set "TARGET=%~2\%~nx1"
call :file_version "%~1"
set "NEWVERSION=%VERSION%"
if not exist "%TARGET%" goto crypto_copy
call :file_version "%TARGET%"
set "OURS="
if exist "%RECORD%" call :recorded "%~nx1" "%VERSION%"
if defined OURS goto crypto_copy
echo install: "%TARGET%" (version %VERSION%) was not installed by install.cmd; it stays, and TravinUtility uses it
if not "%VERSION%"=="%NEWVERSION%" echo install: warning: this package's crypto library is version %NEWVERSION%
exit /b 0
:crypto_copy
call :copy "%~1" "%~2"
if errorlevel 1 exit /b 1
>>"%NEWRECORD%" echo file %~nx1 %NEWVERSION%
exit /b 0

rem :recorded NAME VERSION: OURS is set when the record names the file with that version.
:recorded
for /f "usebackq delims=" %%L in ("%RECORD%") do if /i "%%L"=="file %~1 %~2" set "OURS=1"
exit /b 0

rem :file_version FILE: VERSION is the file version of its version resource.
:file_version
set "VERSION="
for /f "delims=" %%V in ('cscript //nologo "%HERE%fileversion.vbs" "%~1" 2^>nul') do set "VERSION=%%V"
exit /b 0

:usage
echo usage: install.cmd [/user ^| /settings] [/account ACCOUNT] KEY CERT PASSFILE CLIENT32 [CLIENT64]
exit /b 2
