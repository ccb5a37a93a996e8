#!/bin/sh
# Signed packages: a throw-away CA and a code-signing certificate made with openssl, cpack run
# with signing on, and each signature checked with osslsigncode against that CA: the notifier's
# exe in the ZIP, the setup helper the installer carries, the installer, and, once the signed
# installer has installed under Wine, the installed notifier and the uninstaller NSIS wrote. The
# installed notifier starts and docks. A program signed with another key fails the check. The
# password appears in no command line or environment of osslsigncode, no log and no file of the
# build tree. A signature taken from a signed
# program and put on the unsigned one gives the signed file again, byte for byte.
# Usage: run-signing-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix>
set -eu
src=$1 build=$2 out=$3 prefix=$4
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

wineserver -w
rm -rf "$out" && mkdir -p "$out/keys"
keys="$out/keys"
umask 077

# The password, made here and only ever written to its file; openssl reads it from there too.
head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$keys/password"
password=$(cat "$keys/password")
[ ${#password} -ge 16 ] || fail "no password could be made"
# A CA and a code-signing certificate it issued, in a PKCS#12 file with that password; another
# CA and certificate for the key that must not pass.
make_signer() {
    name=$1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Caddelow $name test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$keys/$name-ca.key" -out "$keys/$name-ca.pem" >>"$keys/openssl.log" 2>&1 &&
        openssl req -newkey rsa:2048 -nodes -subj "/CN=Caddelow $name code signing" \
            -keyout "$keys/$name.key" -out "$keys/$name.csr" >>"$keys/openssl.log" 2>&1 &&
        printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
            extendedKeyUsage=codeSigning >"$keys/$name.ext" &&
        openssl x509 -req -in "$keys/$name.csr" -CA "$keys/$name-ca.pem" -CAkey "$keys/$name-ca.key" \
            -CAcreateserial -days 2 -extfile "$keys/$name.ext" -out "$keys/$name.pem" \
            >>"$keys/openssl.log" 2>&1 &&
        openssl pkcs12 -export -inkey "$keys/$name.key" -in "$keys/$name.pem" \
            -certfile "$keys/$name-ca.pem" -passout "file:$keys/password" \
            -out "$keys/$name.p12" >>"$keys/openssl.log" 2>&1 ||
        { cat "$keys/openssl.log"; fail "openssl could not make the $name certificate"; }
}
make_signer release
make_signer other
umask 022

# The packages, signed with the release certificate, through an osslsigncode that first writes
# down its command line and environment, as every user of the machine can read them.
mkdir -p "$out/spy"
real_osslsigncode=$(command -v osslsigncode) || fail "osslsigncode is not installed"
cat >"$out/spy/osslsigncode" <<SPY
#!/bin/sh
printf '%s\\n' "\$*" >>"$out/spy/command-lines"
env >>"$out/spy/environment"
exec "$real_osslsigncode" "\$@"
SPY
chmod +x "$out/spy/osslsigncode"
# The MSI too, where the build makes one: its own staged notifier and helper copy, and itself.
generators="ZIP;NSIS" expected=5
if grep -q 'CPACK_EXTERNAL_PACKAGE_SCRIPT' "$build/CPackConfig.cmake"; then
    generators="ZIP;NSIS;External" expected=8
fi
(cd "$build" && PATH="$out/spy:$PATH" cpack -G "$generators" -B "$out/packages" \
    -D CPACK_CADDELOW_SIGN_PKCS12="$keys/release.p12" \
    -D CPACK_CADDELOW_SIGN_PASSWORD_FILE="$keys/password") >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; fail "cpack could not make the signed packages"; }
installer=$(ls "$out"/packages/CaddelowNotifier-*-win64.exe)
zip=$(ls "$out"/packages/CaddelowNotifier-*-win64.zip)
signed=$(grep -c '^Signed ' "$out/cpack.log" || true)
[ "$signed" -eq "$expected" ] ||
    fail "cpack signed $signed files, not $expected (the helper and the notifier for each package, the installer, the MSI): $(cat "$out/cpack.log")"

# True when osslsigncode finds a valid SHA-256 signature on $1 that chains to the release CA.
verifies() {
    osslsigncode verify -CAfile "$keys/release-ca.pem" -in "$1" >"$out/verify.log" 2>&1 &&
        grep -q 'Message digest algorithm *: SHA256' "$out/verify.log"
}
unzip -q "$zip" -d "$out/zip"
zip_notifier=$(find "$out/zip" -name CaddelowNotifier.exe)
verifies "$zip_notifier" || { cat "$out/verify.log"; fail "the ZIP's notifier does not verify"; }
verifies "$build/setup-packaged/CaddelowSetupHelper.exe" ||
    { cat "$out/verify.log"; fail "the setup helper the installer carries does not verify"; }
verifies "$installer" || { cat "$out/verify.log"; fail "the installer does not verify"; }
pass "the ZIP's notifier, the setup helper and the installer carry SHA-256 signatures that verify against the test CA"
if [ "$expected" = 8 ]; then
    msi=$(ls "$out"/packages/CaddelowNotifier-*-win64.msi)
    verifies "$msi" || { cat "$out/verify.log"; fail "the MSI does not verify"; }
    pass "the MSI carries a SHA-256 signature that verifies against the test CA"
fi

# Signed with another key, a program does not pass.
cp "$zip_notifier" "$out/other.exe"
osslsigncode remove-signature -in "$out/other.exe" -out "$out/unsigned.exe" >/dev/null 2>&1 ||
    fail "osslsigncode could not take the signature off"
sh "$src/cmake/windows/sign.sh" "$keys/other.p12" "$keys/password" "$out/unsigned.exe" >/dev/null ||
    fail "the other key could not sign"
! verifies "$out/unsigned.exe" || fail "a program signed with another key verifies against the test CA"
pass "a program signed with another key fails the check"

# The password is in no command line, environment or log of the signing, and in no file of the
# build tree.
[ -s "$out/spy/command-lines" ] || fail "cpack did not run osslsigncode from PATH"
leaks=$(grep -rlF --exclude-dir=keys --exclude-dir=wine-prefix --exclude-dir=wine-home \
    -- "$password" "$out/spy" "$out/cpack.log" "$out/packages" "$build" 2>/dev/null || true)
[ -z "$leaks" ] || fail "the password stands in $leaks"
pass "the password stands in no command line or environment of osslsigncode ($(wc -l <"$out/spy/command-lines") runs), no log and no file of the build tree"

# The unsigned program with the signature of the signed one is the signed one.
(cd "$build" && cpack -G ZIP -B "$out/unsigned-packages") >"$out/cpack-unsigned.log" 2>&1 ||
    { cat "$out/cpack-unsigned.log"; fail "cpack could not make the unsigned ZIP"; }
unzip -q "$out"/unsigned-packages/CaddelowNotifier-*-win64.zip -d "$out/unsigned-zip"
unsigned_notifier=$(find "$out/unsigned-zip" -name CaddelowNotifier.exe)
! verifies "$unsigned_notifier" || fail "the unsigned ZIP's notifier verifies"
osslsigncode extract-signature -in "$zip_notifier" -out "$out/signature.der" >/dev/null 2>&1 &&
    osslsigncode attach-signature -sigin "$out/signature.der" -CAfile "$keys/release-ca.pem" \
        -in "$unsigned_notifier" -out "$out/reattached.exe" >/dev/null 2>&1 ||
    fail "osslsigncode could not move the signature"
cmp "$out/reattached.exe" "$zip_notifier" ||
    fail "the unsigned notifier with the signed one's signature is not the signed notifier"
pass "the unsigned notifier with the signed one's signature is byte for byte the signed notifier"

# The signed installer installs under Wine; what it installed is signed, and the notifier runs.
folder="$prefix/drive_c/Program Files/Caddelow"
rm -rf "$folder"
unset DISPLAY
wine "$installer" /S >"$out/installer.log" 2>&1 || fail "the signed installer failed: $(cat "$out/installer.log")"
wait_for '[ -f "$folder/CaddelowNotifier-Uninstall.exe" ] && [ -f "$folder/CaddelowNotifier.exe" ]' 300 ||
    fail "the signed installer did not install"
verifies "$folder/CaddelowNotifier.exe" || { cat "$out/verify.log"; fail "the installed notifier does not verify"; }
verifies "$folder/CaddelowNotifier-Uninstall.exe" || { cat "$out/verify.log"; fail "the uninstaller NSIS wrote does not verify"; }
pass "the signed installer installs under Wine; the installed notifier and the uninstaller verify"
appdata="$out/appdata"
mkdir -p "$appdata/Caddelow"
start_docked_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$appdata")" "$out/notifier.log"
pass "the signed notifier starts and docks in the tray"
wine "$folder/CaddelowNotifier-Uninstall.exe" /S >"$out/uninstaller.log" 2>&1 || fail "the signed uninstaller failed"
wait_exit "$notifier_pid" 30 || fail "the signed uninstaller left the notifier running"
notifier_pid=
wait_for '[ ! -e "$folder" ]' 300 || fail "the signed uninstaller left files: $(cd "$folder" && find . -type f)"
pass "the signed uninstaller closes the notifier and removes the install"
