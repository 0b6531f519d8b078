' The result of every method of both objects, one line each, for comparing a
' 64-bit and a 32-bit cscript in one prefix. Run by scripts/windows/ci-wine64.sh
' after common.vbs:
'   cscript //nologo results.vbs FIXTURES CERTFILE INFILE OUTFILE
' Prints "RESULT name=value" lines for the methods whose results are fixed,
' decrypts the message of INFILE (written by the other build, if any) and
' writes a new message for the certificate of CERTFILE to OUTFILE.
Dim fixtures, certFile, inFile, outFile, crypto, ipa, texts, message
fixtures = WScript.Arguments(0)
certFile = WScript.Arguments(1)
inFile = WScript.Arguments(2)
outFile = WScript.Arguments(3)
texts = ReadLines(fixtures & "\texts.utf16.txt")

Sub Result(name, value)
    WScript.Echo "RESULT " & name & "=" & Printable(CStr(value))
End Sub

Function Call1(obj, method, a)
    On Error Resume Next
    Select Case method
    Case "SHA1": Call1 = obj.SHA1(a)
    Case "GetManifestInfo": Call1 = obj.GetManifestInfo(a)
    Case "Decrypt": Call1 = obj.Decrypt(a)
    End Select
    If Err.Number <> 0 Then Call1 = CallError()
End Function

Function Call2(obj, method, a, b)
    On Error Resume Next
    Select Case method
    Case "GetP12SubjectCommonName": Call2 = obj.GetP12SubjectCommonName(a, b)
    Case "EncryptWithCert": Call2 = obj.EncryptWithCert(a, b)
    End Select
    If Err.Number <> 0 Then Call2 = CallError()
End Function

Set crypto = CreateObject("TravinUtility.Crypto")
Set ipa = CreateObject("TravinUtility.IPA")

Result "SHA1 abc", Call1(crypto, "SHA1", "abc")
Result "SHA1 empty", Call1(crypto, "SHA1", "")
Result "SHA1 non-ASCII", Call1(crypto, "SHA1", texts(1))
Result "GetManifestInfo XML", Call1(ipa, "GetManifestInfo", fixtures & "\Info.plist")
Result "GetManifestInfo binary", Call1(ipa, "GetManifestInfo", fixtures & "\Info.bplist")
Result "GetManifestInfo missing", Call1(ipa, "GetManifestInfo", fixtures & "\missing.plist")
Result "GetP12SubjectCommonName legacy", Call2(crypto, "GetP12SubjectCommonName", fixtures & "\legacy.p12", "wine-p12")
Result "GetP12SubjectCommonName wrong password", Call2(crypto, "GetP12SubjectCommonName", fixtures & "\legacy.p12", "wrong")
Result "GetP12SubjectCommonName empty password", Call2(crypto, "GetP12SubjectCommonName", fixtures & "\empty-password.p12", "")
Result "EncryptWithCert no certificate", Call2(crypto, "EncryptWithCert", "text", "no certificate")
Result "Decrypt no message", Call1(crypto, "Decrypt", "no message")

' The message of the other build decrypts with the key pair both share.
If ReadText(inFile) <> "" Then
    Result "Decrypt of the other build's message", Call1(crypto, "Decrypt", ReadText(inFile))
End If
message = Call2(crypto, "EncryptWithCert", texts(1), ReadText(certFile))
CheckTrue "EncryptWithCert gives an S/MIME message", InStr(message, "MIME-Version:") = 1, Left(message, 60)
Check "Decrypt of its own message", Call1(crypto, "Decrypt", message), texts(1)
Dim stream
Set stream = CreateObject("Scripting.FileSystemObject").CreateTextFile(outFile, True)
stream.Write message
stream.Close

Finish
