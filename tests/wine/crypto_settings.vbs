' One run of InitializeKeyPairAndCert and SHA1 under the registry settings
' that the caller made; the caller checks the files and debug lines.
' Run by scripts/windows/ci-wine.sh after common.vbs: cscript //nologo crypto_settings.vbs EXPECTED_SHA1_OF_abc PATH_SUFFIX
'   PATH_SUFFIX: what the run must add to PATH ("-" for nothing).
Dim expected, suffix, env, before, crypto, result
expected = WScript.Arguments(0)
suffix = WScript.Arguments(1)
If suffix = "-" Then suffix = ""
Set env = CreateObject("WScript.Shell").Environment("PROCESS")
before = env("PATH")

Set crypto = CreateObject("TravinUtility.Crypto")
On Error Resume Next
crypto.InitializeKeyPairAndCert
result = CallError()
On Error GoTo 0
Check "vbs settings: InitializeKeyPairAndCert returns", result, ""
On Error Resume Next
result = crypto.SHA1("abc")
If Err.Number <> 0 Then result = CallError()
On Error GoTo 0
Check "vbs settings: SHA1", result, expected
Check "vbs settings: PATH", env("PATH"), before & suffix
Set crypto = Nothing
Finish
