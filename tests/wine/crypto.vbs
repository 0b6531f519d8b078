' The Crypto object from VBScript, created by ProgID and called late-bound:
' digests, the key pair and certificate at the registry's paths, encryption
' for that certificate and decryption back, and a PKCS#12 file's name.
' Run by scripts/windows/ci-wine.sh after common.vbs: cscript //nologo crypto.vbs FIXTURES_FOLDER KEY_FILE CERT_FILE
Dim fixtures, keyFile, certFile, crypto
fixtures = WScript.Arguments(0)
keyFile = WScript.Arguments(1)
certFile = WScript.Arguments(2)

Function Sha1(text)
    On Error Resume Next
    Sha1 = crypto.SHA1(text)
    If Err.Number <> 0 Then Sha1 = CallError()
End Function

Function InitializeKeys()
    On Error Resume Next
    crypto.InitializeKeyPairAndCert
    InitializeKeys = CallError()
End Function

' The error number of a call with a wrong number of arguments.
Function InitializeKeysWith(argument)
    On Error Resume Next
    crypto.InitializeKeyPairAndCert argument
    InitializeKeysWith = Err.Number
End Function

Function Sha1Of(text, extra)
    On Error Resume Next
    Sha1Of = crypto.SHA1(text, extra)
    Sha1Of = Err.Number
End Function

Function Sha1OfNothing()
    On Error Resume Next
    Sha1OfNothing = crypto.SHA1()
    Sha1OfNothing = Err.Number
End Function

Function Encrypt(text, cert)
    On Error Resume Next
    Encrypt = crypto.EncryptWithCert(text, cert)
    If Err.Number <> 0 Then Encrypt = CallError()
End Function

Function Decrypt(text)
    On Error Resume Next
    Decrypt = crypto.Decrypt(text)
    If Err.Number <> 0 Then Decrypt = CallError()
End Function

Function CommonName(path, password)
    On Error Resume Next
    CommonName = crypto.GetP12SubjectCommonName(path, password)
    If Err.Number <> 0 Then CommonName = CallError()
End Function

Dim texts, nonAscii
texts = ReadLines(fixtures & "\texts.utf16.txt")
nonAscii = texts(1)

Set crypto = CreateObject("TravinUtility.Crypto")
Check "vbs SHA1 of ASCII text", Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"
Check "vbs SHA1 of the empty text", Sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"
Check "vbs SHA1 of non-ASCII text (UTF-8)", Sha1(nonAscii), "2dc156a4fc69f9d3460f76aaf4cfa4b45ac84556"

Check "vbs InitializeKeyPairAndCert returns", InitializeKeys(), ""
Dim key, cert
key = ReadText(keyFile)
cert = ReadText(certFile)
CheckTrue "vbs private key file is an encrypted PKCS#8 PEM block", _
    InStr(key, "-----BEGIN ENCRYPTED PRIVATE KEY-----") = 1, Left(key, 40)
CheckTrue "vbs certificate file is a PEM certificate", _
    InStr(cert, "-----BEGIN CERTIFICATE-----") = 1, Left(cert, 40)

Dim message
message = Encrypt("Hello from VBScript", cert)
CheckTrue "vbs EncryptWithCert gives an S/MIME message", InStr(message, "MIME-Version:") = 1, _
    Left(message, 60)
Check "vbs Decrypt gives the text back", Decrypt(message), "Hello from VBScript"
Check "vbs non-ASCII text survives encryption and decryption", Decrypt(Encrypt(nonAscii, cert)), nonAscii
Check "vbs EncryptWithCert with no certificate in the text", Encrypt("text", "no certificate"), ""
Check "vbs Decrypt of a text that is no S/MIME message", Decrypt("no message"), ""

' A new key pair replaces the old one: the old message no longer decrypts.
Check "vbs second InitializeKeyPairAndCert returns", InitializeKeys(), ""
CheckTrue "vbs second InitializeKeyPairAndCert writes a new certificate", _
    ReadText(certFile) <> cert And Len(ReadText(certFile)) > 0, "certificate unchanged"
Check "vbs message for the replaced key does not decrypt", Decrypt(message), ""

' A wrong number of arguments is refused before the method runs.
cert = ReadText(certFile)
Check "vbs InitializeKeyPairAndCert with an argument is refused", InitializeKeysWith(1), CLng(450)
Check "vbs refused InitializeKeyPairAndCert keeps the key pair", ReadText(certFile), cert
Check "vbs SHA1 with two arguments is refused", Sha1Of("abc", "x"), CLng(450)
Check "vbs SHA1 with no argument is refused", Sha1OfNothing(), CLng(450)

Dim p12
p12 = fixtures & "\legacy.p12"
Check "vbs GetP12SubjectCommonName of a legacy PKCS#12 file", CommonName(p12, "wine-p12"), texts(2)
Check "vbs GetP12SubjectCommonName with a wrong password", CommonName(p12, "wrong"), ""
Check "vbs GetP12SubjectCommonName of a missing file", CommonName(fixtures & "\missing.p12", "x"), ""
Check "vbs GetP12SubjectCommonName of a file that is no PKCS#12", _
    CommonName(fixtures & "\Info.plist", "x"), ""
Set crypto = Nothing

Finish
