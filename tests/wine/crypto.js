// The Crypto object from JScript, created by ProgID and called late-bound.
// Run by scripts/windows/ci-wine.sh after common.js: cscript //nologo crypto.js FIXTURES_FOLDER KEY_FILE CERT_FILE
var fixtures = WScript.Arguments(0);
var keyFile = WScript.Arguments(1);
var certFile = WScript.Arguments(2);
var nonAscii = "Gr\u00fc\u00dfe \u20ac";

var crypto = new ActiveXObject("TravinUtility.Crypto");
function sha1(text) { return call(function () { return crypto.SHA1(text); }); }
function encrypt(text, cert) {
    return call(function () { return crypto.EncryptWithCert(text, cert); });
}
function decrypt(text) { return call(function () { return crypto.Decrypt(text); }); }
function commonName(path, password) {
    return call(function () { return crypto.GetP12SubjectCommonName(path, password); });
}
function initializeKeys() {
    return call(function () { crypto.InitializeKeyPairAndCert(); return ""; });
}

check("js SHA1 of ASCII text", sha1("The quick brown fox jumps over the lazy dog"),
      "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
check("js SHA1 of non-ASCII text (UTF-8)", sha1(nonAscii), "2dc156a4fc69f9d3460f76aaf4cfa4b45ac84556");

check("js InitializeKeyPairAndCert returns", initializeKeys(), "");
var cert = readText(certFile);
checkTrue("js certificate file is a PEM certificate",
          cert.indexOf("-----BEGIN CERTIFICATE-----") === 0, cert.substr(0, 40));
checkTrue("js private key file is an encrypted PKCS#8 PEM block",
          readText(keyFile).indexOf("-----BEGIN ENCRYPTED PRIVATE KEY-----") === 0, keyFile);

var message = encrypt("Hello from JScript", cert);
checkTrue("js EncryptWithCert gives an S/MIME message", message.indexOf("MIME-Version:") === 0,
          message.substr(0, 60));
check("js Decrypt gives the text back", decrypt(message), "Hello from JScript");
check("js non-ASCII text survives encryption and decryption", decrypt(encrypt(nonAscii, cert)),
      nonAscii);
// A wrong number of arguments is refused before the method runs.
var badCount = "<error 0x8002000e >"; // DISP_E_BADPARAMCOUNT
check("js InitializeKeyPairAndCert with an argument is refused",
      call(function () { crypto.InitializeKeyPairAndCert(1); return ""; }), badCount);
check("js refused InitializeKeyPairAndCert keeps the key pair", readText(certFile), cert);
check("js SHA1 with two arguments is refused",
      call(function () { return crypto.SHA1("abc", "x"); }), badCount);
check("js SHA1 with no argument is refused", call(function () { return crypto.SHA1(); }),
      badCount);
check("js GetP12SubjectCommonName of a legacy PKCS#12 file",
      commonName(fixtures + "\\legacy.p12", "wine-p12"), "Zo\u00eb Wine");
check("js GetP12SubjectCommonName with a wrong password",
      commonName(fixtures + "\\legacy.p12", "wrong"), "");
crypto = null;
finish();
