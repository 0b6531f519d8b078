// The IPA object from JScript, created by ProgID and called late-bound.
// Run by scripts/windows/ci-wine.sh after common.js: cscript //nologo ipa.js FIXTURES_FOLDER
var fixtures = WScript.Arguments(0);
var expected = "{\n\t\"properties\":\n\t{\n" +
               "\t\t\"CFBundleDisplayName\":\"D\u00e9mo \u20ac\",\n" +
               "\t\t\"CFBundleIdentifier\":\"com.example.wine\",\n" +
               "\t\t\"CFBundleVersion\":\"7\"\n\t}\n}";

var ipa = new ActiveXObject("TravinUtility.IPA");
function manifest(path) {
    return call(function () { return ipa.GetManifestInfo(path); });
}
check("js IPA report of the XML property list", manifest(fixtures + "\\Info.plist"), expected);
check("js IPA report of the binary property list", manifest(fixtures + "\\Info.bplist"), expected);
check("js IPA missing file gives the empty report", manifest(fixtures + "\\missing.plist"), "");
check("js IPA file that is no property list", manifest(fixtures + "\\legacy.p12"), "");
check("js IPA unknown method is a dispatch error",
      call(function () { return ipa.NoSuchMethod(); }).indexOf("<error 0x800a01b6") === 0 ? "error" :
          "no error",
      "error");
// The path goes to the file system in the ANSI code page: a character that
// the code page holds reaches the file, one that it lacks names another file.
check("js IPA path with a character of the ANSI code page",
      manifest(fixtures + "\\D\u00e9mo.plist"), expected);
check("js IPA path with a character that the ANSI code page lacks",
      manifest(fixtures + "\\\u03a9mega.plist"), "");
ipa = null;
finish();
