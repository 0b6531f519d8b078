@echo off
rem Removes what install.cmd installed: unregisters the DLLs, deletes them and
rem the crypto library files in the client folders. The client settings, the
rem key pair and the pass-phrase file stay (they are the client's); the
rem script prints how to remove them.
rem
rem   uninstall.cmd [/user]     (/user: what install.cmd /user installed)
setlocal EnableExtensions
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
    del /f /q "%DEST64%\TravinUtility.dll"
    rmdir "%DEST64%" 2>nul
)
if exist "%DEST32%\TravinUtility.dll" (
    "%SYS32%\regsvr32.exe" /s /u %REGOPT% "%DEST32%\TravinUtility.dll"
    if errorlevel 1 set "STATUS=1"
    del /f /q "%DEST32%\TravinUtility.dll"
    rmdir "%DEST32%" 2>nul
)

if "%MODE%"=="user" goto settings
set "K=HKLM\SOFTWARE\Vantrel\QuellonClient"
call :remove_crypto 32
if defined WIN64 call :remove_crypto 64

:settings
echo TravinUtility is unregistered and removed.
echo The client settings, the key pair and the pass-phrase file stay. To remove them too
echo (administrator), delete the files and, for each view (/reg:32 and /reg:64):
echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v PrivateKeyPath /reg:32 /f
echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v CertificatePath /reg:32 /f
echo   reg delete HKLM\SOFTWARE\Vantrel\QuellonClient\EncryptionControl /v KeyPassPhraseFile /reg:32 /f
exit /b %STATUS%

rem :remove_crypto BITS: the crypto library files in that view's client folder.
:remove_crypto
set "CLIENT="
for /f "tokens=2,*" %%A in ('reg query "%K%" /v QuellonClientFolder /reg:%1 2^>nul') do if "%%A"=="REG_SZ" set "CLIENT=%%B"
if not defined CLIENT exit /b 0
del /f /q "%CLIENT%\libVTLcrypto_1_0_0_1.dll" "%CLIENT%\libVTLcrypto_1_0_0_4.dll" 2>nul
echo removed the crypto library files from "%CLIENT%"
exit /b 0
