@echo off
rem Installs TravinUtility from this folder: copies the DLLs, registers them,
rem writes the client settings and gives the key folder and the pass-phrase
rem file an access control list for one account only. A crypto library file
rem already in a client folder is replaced only when this script put it there
rem (its record in the folder names it with the version it still has); the
rem record also names the folders the script made, for uninstall.cmd.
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
if /i "%~1"=="/account" (set "ACCOUNT=%~2" & shift & shift & goto options)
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
"%SYS32%\regsvr32.exe" /s %REGOPT% "%DEST32%\TravinUtility.dll"
if errorlevel 1 (
    echo install: registering "%DEST32%\TravinUtility.dll" failed
    exit /b 1
)
echo registered "%DEST32%\TravinUtility.dll" (32-bit, %MODE%)
if defined X64 (
    call :copy "%HERE%x64\TravinUtility.dll" "%DEST64%"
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
call :client_folder "%HERE%" "%CLIENT32%"
if errorlevel 1 exit /b 1
call :settings_view 32 "%CLIENT32%"
if errorlevel 1 exit /b 1
if defined X64 (
    call :client_folder "%HERE%x64\" "%CLIENT64%"
    if errorlevel 1 exit /b 1
    call :settings_view 64 "%CLIENT64%"
    if errorlevel 1 exit /b 1
)

for %%F in ("%KEY%") do set "KEYDIR=%%~dpF"
if "%KEYDIR:~-1%"=="\" set "KEYDIR=%KEYDIR:~0,-1%"
if not exist "%KEYDIR%\" mkdir "%KEYDIR%"
if errorlevel 1 exit /b 1
for %%F in ("%PASSFILE%") do set "PASSDIR=%%~dpF"
if not exist "%PASSDIR%" mkdir "%PASSDIR%"
if not exist "%PASSFILE%" (
    rem 32 random hexadecimal characters, ASCII, no byte-order mark, no line break.
    powershell -NoProfile -ExecutionPolicy Bypass -Command "$b = New-Object byte[] 16; [Security.Cryptography.RandomNumberGenerator]::Create().GetBytes($b); [IO.File]::WriteAllText($env:PASSFILE, -join ($b | ForEach-Object { $_.ToString('x2') }), [Text.Encoding]::ASCII)"
    if errorlevel 1 (
        echo install: cannot write "%PASSFILE%"
        exit /b 1
    )
    call :size_of "%PASSFILE%"
    if not "!SIZE!"=="32" (
        echo install: "%PASSFILE%" was not written ^(size "!SIZE!", not 32^)
        exit /b 1
    )
    echo wrote a new pass phrase to "%PASSFILE%"
)
rem Only ACCOUNT: inherited entries go, ACCOUNT gets full control and owns it.
icacls "%KEYDIR%" /inheritance:r /grant:r "%ACCOUNT%:(OI)(CI)F" >nul
if errorlevel 1 (
    echo install: icacls on "%KEYDIR%" failed
    exit /b 1
)
icacls "%PASSFILE%" /inheritance:r /grant:r "%ACCOUNT%:F" >nul
if errorlevel 1 (
    echo install: icacls on "%PASSFILE%" failed
    exit /b 1
)
icacls "%KEYDIR%" /setowner "%ACCOUNT%" >nul
icacls "%PASSFILE%" /setowner "%ACCOUNT%" >nul
echo "%KEYDIR%" and "%PASSFILE%": %ACCOUNT% only
echo done
exit /b 0

rem :settings_view BITS CLIENT
:settings_view
set "K=HKLM\SOFTWARE\Vantrel\QuellonClient"
reg add "%K%" /v QuellonClientFolder /t REG_SZ /d "%~2" /reg:%1 /f >nul
if errorlevel 1 goto reg_failed
reg add "%K%\EncryptionControl" /v PrivateKeyPath /t REG_SZ /d "%KEY%" /reg:%1 /f >nul
if errorlevel 1 goto reg_failed
reg add "%K%\EncryptionControl" /v CertificatePath /t REG_SZ /d "%CERT%" /reg:%1 /f >nul
if errorlevel 1 goto reg_failed
reg add "%K%\EncryptionControl" /v KeyPassPhraseFile /t REG_SZ /d "%PASSFILE%" /reg:%1 /f >nul
if errorlevel 1 goto reg_failed
call :reg_is "%K%" QuellonClientFolder "%~2" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" PrivateKeyPath "%KEY%" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" CertificatePath "%CERT%" %1
if errorlevel 1 goto reg_failed
call :reg_is "%K%\EncryptionControl" KeyPassPhraseFile "%PASSFILE%" %1
if errorlevel 1 goto reg_failed
echo settings written to the %1-bit view of %K%
exit /b 0
:reg_failed
echo install: reg add under %K% (/reg:%1) failed
exit /b 1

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
