@echo off
rem Removes what install.cmd installed: unregisters the DLLs, deletes them,
rem and in each client folder the crypto library files that install.cmd put
rem there (its record names them with their version: a file of another
rem version stays) and the folders it made. The client folders are those of
rem install.cmd's list (%ProgramData%\TravinUtility\client-folders.txt: every
rem one it installed into, also a former one) and those the settings name. The client settings, the key pair
rem and the pass-phrase file stay (they are the client's); the script prints
rem how to remove them.
rem
rem   uninstall.cmd [/user]     (/user: what install.cmd /user installed)
setlocal EnableExtensions EnableDelayedExpansion
set "HERE=%~dp0"
set "MODE=machine"
if /i "%~1"=="/user" set "MODE=user"
if "%~1"=="/?" (
    echo usage: uninstall.cmd [/user]
    exit /b 2
)
set "WIN64="
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "WIN64=1"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" set "WIN64=1"
if defined PROCESSOR_ARCHITEW6432 set "WIN64=1"
set "SYS64=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "SYS64=%SystemRoot%\Sysnative"
set "SYS32=%SystemRoot%\System32"
if defined WIN64 set "SYS32=%SystemRoot%\SysWOW64"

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
set "STATUS=0"
if defined WIN64 if exist "%DEST64%\TravinUtility.dll" (
    "%SYS64%\regsvr32.exe" /s /u %REGOPT% "%DEST64%\TravinUtility.dll"
    if errorlevel 1 set "STATUS=1"
    del /f /q "%DEST64%\TravinUtility.dll" "%DEST64%\travinutil.exe"
    rmdir "%DEST64%" 2>nul
)
if exist "%DEST32%\TravinUtility.dll" (
    "%SYS32%\regsvr32.exe" /s /u %REGOPT% "%DEST32%\TravinUtility.dll"
    if errorlevel 1 set "STATUS=1"
    del /f /q "%DEST32%\TravinUtility.dll" "%DEST32%\travinutil.exe"
    rmdir "%DEST32%" 2>nul
)

if "%MODE%"=="user" goto settings
set "K=HKLM\SOFTWARE\Vantrel\QuellonClient"
set "SEEN=%TEMP%\TravinUtility-seen-%RANDOM%.txt"
type nul >"%SEEN%"
set "LIST=%ProgramData%\TravinUtility\client-folders.txt"
if exist "%LIST%" for /f "usebackq tokens=1,*" %%A in ("%LIST%") do if "%%A"=="folder" call :remove_crypto_in "%%B"
call :remove_crypto 32
if defined WIN64 call :remove_crypto 64
del /f /q "%SEEN%"
if exist "%LIST%" del /f /q "%LIST%"
rmdir "%ProgramData%\TravinUtility" 2>nul

:settings
echo TravinUtility is unregistered and removed.
echo The client settings, the key pair and the pass-phrase file stay. To remove them too
echo (administrator), delete the files and run:
set "VIEWS=32"
if defined WIN64 set "VIEWS=64 32"
for %%V in (%VIEWS%) do (
    echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient /v QuellonClientFolder /reg:%%V /f
    echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v PrivateKeyPath /reg:%%V /f
    echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v CertificatePath /reg:%%V /f
    echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v KeyPassPhraseFile /reg:%%V /f
)
exit /b %STATUS%

rem :remove_crypto BITS: the client folder that view's settings name.
:remove_crypto
set "CLIENT="
for /f "tokens=2,*" %%A in ('reg query "%K%" /v QuellonClientFolder /reg:%1 2^>nul') do if "%%A"=="REG_SZ" set "CLIENT=%%B"
if not defined CLIENT exit /b 0
call :remove_crypto_in "%CLIENT%"
exit /b 0

rem :remove_crypto_in FOLDER: once for each folder, what install.cmd's record
rem there names: the crypto library files of the recorded version, then the
rem folders it made, when they are empty.
:remove_crypto_in
set "CLIENT=%~1"
if "%CLIENT:~-1%"=="\" set "CLIENT=%CLIENT:~0,-1%"
for /f "usebackq delims=" %%S in ("%SEEN%") do if /i "%%S"=="%CLIENT%" exit /b 0
>>"%SEEN%" echo %CLIENT%
set "RECORD=%CLIENT%\TravinUtility-installed.txt"
if not exist "%RECORD%" (
    echo no record of install.cmd in "%CLIENT%": its files stay
    exit /b 0
)
for /f "usebackq tokens=1,2,3" %%A in ("%RECORD%") do if "%%A"=="file" call :remove_file "%CLIENT%\%%B" "%%C"
set "FOLDERS=%TEMP%\TravinUtility-folders-%RANDOM%.txt"
type nul >"%FOLDERS%"
for /f "usebackq tokens=1,*" %%A in ("%RECORD%") do if "%%A"=="folder" >>"%FOLDERS%" echo %%A %%B
del /f /q "%RECORD%"
rem Twice: a folder goes once the one it holds has gone.
for %%N in (1 2) do for /f "usebackq tokens=1,*" %%A in ("%FOLDERS%") do call :remove_folder "%%B"
del /f /q "%FOLDERS%"
exit /b 0

rem :remove_folder FOLDER: FOLDER goes when it is empty.
:remove_folder
if not exist "%~1\" exit /b 0
rmdir "%~1" 2>nul
if not exist "%~1\" echo removed the folder "%~1"
exit /b 0

rem :remove_file FILE VERSION: FILE goes when it still has VERSION.
:remove_file
if not exist "%~1" exit /b 0
set "VERSION="
for /f "delims=" %%V in ('cscript //nologo "%HERE%fileversion.vbs" "%~1" 2^>nul') do set "VERSION=%%V"
if not "!VERSION!"=="%~2" (
    echo "%~1" is version !VERSION!, not the %~2 that install.cmd installed: it stays
    exit /b 0
)
del /f /q "%~1"
if exist "%~1" (
    echo uninstall: cannot delete "%~1"
    set "STATUS=1"
    exit /b 0
)
echo removed "%~1"
exit /b 0
