' A message there and back with the key pair that the settings of the
' cscript's view name, which this test leaves as it is (the packages' set-up
' check): encrypt for the certificate, decrypt with the key.
'   cscript roundtrip.vbs CERT
Dim crypto, message
Set crypto = CreateObject("TravinUtility.Crypto")
message = crypto.EncryptWithCert("a message from the package's set-up", ReadText(WScript.Arguments(0)))
CheckTrue "vbs round trip: EncryptWithCert gives an S/MIME message", InStr(message, "MIME-Version:") = 1, _
    Left(message, 40)
Check "vbs round trip: Decrypt gives the text back", crypto.Decrypt(message), _
    "a message from the package's set-up"
Set crypto = Nothing

Finish
