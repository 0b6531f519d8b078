' Paths that name no disk file: DOS device names (with or without a folder
' or an extension) and device paths give the empty result at once, and a
' crypto file at such a path fails as a missing file does.
' Run by scripts/windows/ci-wine.sh after common.vbs:
'   cscript //nologo hostile_files.vbs FIXTURES
Dim fixtures, ipa, crypto, name, result
fixtures = WScript.Arguments(0)
Set ipa = CreateObject("TravinUtility.IPA")
For Each name In Array("NUL", "CON", "con", "COM1", "COM1.txt", "AUX", "LPT1", "PRN.plist", _
                       "NUL:", "nul .plist", fixtures & "\NUL", fixtures & "\aux.plist", _
                       "C:\windows\CON.txt", "\\.\NUL")
    On Error Resume Next
    result = ipa.GetManifestInfo(name)
    If Err.Number <> 0 Then result = CallError()
    On Error GoTo 0
    Check "vbs GetManifestInfo(" & name & ") is empty", result, ""
Next

Set crypto = CreateObject("TravinUtility.Crypto")
For Each name In Array("NUL", "COM1.p12")
    On Error Resume Next
    result = crypto.GetP12SubjectCommonName(name, "secret")
    If Err.Number <> 0 Then result = CallError()
    On Error GoTo 0
    Check "vbs GetP12SubjectCommonName(" & name & ") is empty", result, ""
Next
On Error Resume Next
result = crypto.Decrypt("not a message")
If Err.Number <> 0 Then result = CallError()
On Error GoTo 0
Check "vbs Decrypt with device paths is empty", result, ""
Set crypto = Nothing
Set ipa = Nothing
Finish
