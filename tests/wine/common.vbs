' Checks for the VBScript tests: the Wine stage puts this file in front of
' each test (Wine's VBScript has no ExecuteGlobal). Every check prints one
' line, "PASS name" or "FAIL name: why"; the last line of a run is "DONE"
' with the count of failures.
Option Explicit
Dim failures
failures = 0

' A text with its control and non-ASCII characters shown by their ANSI codes
' as \xNN, so that the console's code page cannot garble it (Wine's VBScript
' has no AscW).
Function Printable(text)
    Dim i, c, out
    out = ""
    For i = 1 To Len(text)
        c = Asc(Mid(text, i, 1))
        If c < 32 Or c > 126 Then
            out = out & "\x" & Right("0" & Hex(c), 2)
        Else
            out = out & Mid(text, i, 1)
        End If
    Next
    Printable = out
End Function

' The lines of a UTF-16 text file (non-ASCII texts for the tests: Wine's
' VBScript has no ChrW).
Function ReadLines(path)
    Dim stream, lines
    Set stream = CreateObject("Scripting.FileSystemObject").OpenTextFile(path, 1, False, -1)
    lines = Array()
    Do While Not stream.AtEndOfStream
        ReDim Preserve lines(UBound(lines) + 1)
        lines(UBound(lines)) = stream.ReadLine()
    Loop
    stream.Close
    ReadLines = lines
End Function

Sub Check(name, actual, expected)
    If VarType(actual) = VarType(expected) And actual = expected Then
        WScript.Echo "PASS " & name
    Else
        failures = failures + 1
        WScript.Echo "FAIL " & name & ": got [" & Printable(CStr(actual)) & "] expected [" & _
            Printable(CStr(expected)) & "]"
    End If
End Sub

Sub CheckTrue(name, condition, detail)
    If condition Then
        WScript.Echo "PASS " & name
    Else
        failures = failures + 1
        WScript.Echo "FAIL " & name & ": " & Printable(CStr(detail))
    End If
End Sub

' The error of the last call, as the tests print it.
Function CallError()
    If Err.Number = 0 Then
        CallError = ""
    Else
        CallError = "<error 0x" & Hex(Err.Number) & " " & Err.Description & ">"
    End If
End Function

Function ReadText(path)
    Dim fso, stream
    Set fso = CreateObject("Scripting.FileSystemObject")
    If Not fso.FileExists(path) Then
        ReadText = ""
        Exit Function
    End If
    Set stream = fso.OpenTextFile(path, 1)
    If stream.AtEndOfStream Then
        ReadText = ""
    Else
        ReadText = stream.ReadAll()
    End If
    stream.Close
End Function

Sub Finish()
    WScript.Echo "DONE " & failures
    If failures > 0 Then WScript.Quit 1
    WScript.Quit 0
End Sub
