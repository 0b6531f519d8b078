' Prints the file version of a DLL's version resource (empty when it has none
' or the file is missing), for install.cmd and uninstall.cmd.
'   cscript //nologo fileversion.vbs FILE
On Error Resume Next
Dim version
version = CreateObject("Scripting.FileSystemObject").GetFileVersion(WScript.Arguments(0))
If Err.Number <> 0 Then version = ""
WScript.Echo version
