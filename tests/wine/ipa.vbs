' The IPA object from VBScript, created by ProgID and called late-bound.
' Run by scripts/windows/ci-wine.sh after common.vbs: cscript //nologo ipa.vbs FIXTURES_FOLDER
Dim fixtures, texts, expected, ipa
fixtures = WScript.Arguments(0)
texts = ReadLines(fixtures & "\texts.utf16.txt")

Function Manifest(obj, path)
    On Error Resume Next
    Manifest = obj.GetManifestInfo(path)
    If Err.Number <> 0 Then Manifest = CallError()
End Function

expected = "{" & vbLf & vbTab & """properties"":" & vbLf & vbTab & "{" & vbLf & _
    vbTab & vbTab & """CFBundleDisplayName"":""" & texts(0) & """," & vbLf & _
    vbTab & vbTab & """CFBundleIdentifier"":""com.example.wine""," & vbLf & _
    vbTab & vbTab & """CFBundleVersion"":""7""" & vbLf & vbTab & "}" & vbLf & "}"

Set ipa = CreateObject("TravinUtility.IPA")
Check "vbs IPA report of the XML property list", Manifest(ipa, fixtures & "\Info.plist"), expected
Check "vbs IPA report of the binary property list", Manifest(ipa, fixtures & "\Info.bplist"), expected
Check "vbs IPA missing file gives the empty report", Manifest(ipa, fixtures & "\missing.plist"), ""
Check "vbs IPA empty path gives the empty report", Manifest(ipa, ""), ""
Check "vbs IPA file that is no property list", Manifest(ipa, fixtures & "\legacy.p12"), ""
Set ipa = Nothing

' The version-dependent ProgID, and method names in any letter case.
Dim ipa1
Set ipa1 = CreateObject("TravinUtility.IPA.1")
Dim lower
On Error Resume Next
lower = ipa1.getmanifestinfo(fixtures & "\Info.bplist")
If Err.Number <> 0 Then lower = CallError()
On Error GoTo 0
Check "vbs IPA.1 method name in lower case", lower, expected
Set ipa1 = Nothing

Finish
