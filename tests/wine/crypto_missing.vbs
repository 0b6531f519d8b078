' With no crypto library in the client folder every Crypto call gives the
' empty result without an error, and each attempt appends the client folder
' to the process's PATH once more.
' Run by scripts/windows/ci-wine.sh after common.vbs: cscript //nologo crypto_missing.vbs CLIENT_FOLDER
Dim folder, crypto, env, before, attempt, result
folder = WScript.Arguments(0)
Set env = CreateObject("WScript.Shell").Environment("PROCESS")

Function Occurrences(text, part)
    Dim count, at
    count = 0
    at = InStr(1, text, part, vbTextCompare)
    Do While at > 0
        count = count + 1
        at = InStr(at + Len(part), text, part, vbTextCompare)
    Loop
    Occurrences = count
End Function

before = env("PATH")
Set crypto = CreateObject("TravinUtility.Crypto")
For attempt = 1 To 3
    On Error Resume Next
    result = crypto.SHA1("abc")
    If Err.Number <> 0 Then result = CallError()
    On Error GoTo 0
    Check "vbs library missing: SHA1 attempt " & attempt & " gives the empty result", result, ""
    Check "vbs library missing: PATH after attempt " & attempt, env("PATH"), _
        before & Replace(Space(attempt), " ", ";" & folder)
Next
Dim p12
On Error Resume Next
p12 = crypto.GetP12SubjectCommonName("C:\nothing.p12", "x")
If Err.Number <> 0 Then p12 = CallError()
On Error GoTo 0
Check "vbs library missing: GetP12SubjectCommonName gives the empty result", p12, ""
Set crypto = Nothing
Finish
