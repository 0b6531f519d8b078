// Checks for the JScript tests: the Wine stage puts this file in front of
// each test, as for the VBScript tests. Every check prints one line,
// "PASS name" or "FAIL name: why"; the last line of a run is "DONE" with the
// count of failures.
var failures = 0;

// A text with its control and non-ASCII characters shown as \uXXXX.
function printable(text) {
    var out = "";
    text = String(text);
    for (var i = 0; i < text.length; ++i) {
        var c = text.charCodeAt(i);
        if (c < 32 || c > 126) {
            var hex = c.toString(16).toUpperCase();
            out += "\\u" + "0000".substr(hex.length) + hex;
        } else {
            out += text.charAt(i);
        }
    }
    return out;
}

function check(name, actual, expected) {
    if (typeof actual === typeof expected && actual === expected) {
        WScript.Echo("PASS " + name);
    } else {
        ++failures;
        WScript.Echo("FAIL " + name + ": got [" + printable(actual) + "] expected [" +
                     printable(expected) + "]");
    }
}

function checkTrue(name, condition, detail) {
    if (condition) {
        WScript.Echo("PASS " + name);
    } else {
        ++failures;
        WScript.Echo("FAIL " + name + ": " + printable(detail));
    }
}

// Calls f and gives its result, or the error it raised as the tests print it.
function call(f) {
    try {
        return f();
    } catch (e) {
        return "<error 0x" + (e.number >>> 0).toString(16) + " " + e.description + ">";
    }
}

function readText(path) {
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    if (!fso.FileExists(path))
        return "";
    var stream = fso.OpenTextFile(path, 1);
    var text = stream.AtEndOfStream ? "" : stream.ReadAll();
    stream.Close();
    return text;
}

function finish() {
    WScript.Echo("DONE " + failures);
    WScript.Quit(failures > 0 ? 1 : 0);
}
