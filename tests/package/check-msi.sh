#!/bin/sh
# Reads two Windows Installer packages of two versions back with msiinfo and checks what their
# tables say: a per-machine install (ALLUSERS=1) into Caddelow under Program Files of exactly the
# staged files, one upgrade code across versions, a product code and a package code of each
# version's own, the Add/Remove Programs entry's icon, the machine-wide logon start, and the
# setup helper run before the old version is removed and before any file is touched.
# Usage: check-msi.sh <package.msi> <next-version.msi> <staged folder>
set -eu
msi=$1 next=$2 staged=$3
fail() { echo "FAIL: $*"; exit 1; }
command -v msiinfo >/dev/null 2>&1 || fail "msiinfo (msitools) is not installed"
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v p="$2" '$1 == p { print $2 }'; }

[ "$(property "$msi" ALLUSERS)" = 1 ] || fail "ALLUSERS is not 1: not a per-machine package"
upgrade=$(property "$msi" UpgradeCode)
[ -n "$upgrade" ] && [ "$(property "$next" UpgradeCode)" = "$upgrade" ] ||
    fail "the upgrade codes of the two versions differ: $upgrade, $(property "$next" UpgradeCode)"
product=$(property "$msi" ProductCode)
[ -n "$product" ] && [ "$(property "$next" ProductCode)" != "$product" ] ||
    fail "the two versions have the same product code $product"
revision() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
[ "$(revision "$msi")" != "$(revision "$next")" ] || fail "the two versions have one package code"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "the package is not for x64"
[ "$(property "$msi" ARPPRODUCTICON)" = NotifierIcon ] &&
    msiinfo export "$msi" Icon | tr -d '\r' | grep -q '^NotifierIcon	' ||
    fail "the Add/Remove Programs entry has no icon (ARPPRODUCTICON and the Icon table)"
echo "PASS: ALLUSERS=1; upgrade code $upgrade for both; product codes $product and $(property "$next" ProductCode)"

# The files it installs, with their folders, against the staged tree.
for table in File Component Directory Registry CustomAction InstallExecuteSequence; do
    msiinfo export "$msi" $table | tr -d '\r' >"$staged.$table.idt"
done
python3 - "$staged" <<'PY' >"$staged.msi-files" || fail "the package's tables do not name whole paths"
import sys
base = sys.argv[1]
def rows(table):
    with open(f"{base}.{table}.idt", encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f.readlines()[3:]]
directories = {r[0]: (r[1], r[2].split("|")[-1].split(":")[0]) for r in rows("Directory")}
def path(directory):
    parent, name = directories[directory]
    if directory == "INSTALLDIR":
        return "Program Files/Caddelow"
    if not parent:
        return ""
    return (path(parent) + "/" + name) if name != "." else path(parent)
component_dirs = {r[0]: r[2] for r in rows("Component")}
for r in rows("File"):
    print(path(component_dirs[r[1]]) + "/" + r[2].split("|")[-1])
PY
(cd "$staged" && find . -type f | sed 's|^\./|Program Files/Caddelow/|') | sort >"$staged.staged-files"
sort -o "$staged.msi-files" "$staged.msi-files"
diff "$staged.staged-files" "$staged.msi-files" || fail "the package installs other files than the staged ones"
echo "PASS: the package installs exactly the $(wc -l <"$staged.staged-files") staged files into Program Files\\Caddelow"

grep -q "^[^	]*	2	Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run	CaddelowNotifier	\"\\[INSTALLDIR\\]CaddelowNotifier.exe\"	" \
    "$staged.Registry.idt" || fail "no machine-wide logon start under HKLM's Run key"
echo "PASS: the logon start is the machine's Run value CaddelowNotifier"

sequence() { awk -F '\t' -v a="$1" '$1 == a { print $3 }' "$staged.InstallExecuteSequence.idt"; }
close=$(sequence CaddelowCloseNotifiers) check=$(sequence CaddelowCheckNotifierFree)
remove_old=$(sequence RemoveExistingProducts) initialize=$(sequence InstallInitialize)
validate=$(sequence InstallValidate) files=$(sequence InstallFiles) removal=$(sequence RemoveFiles)
[ -n "$close" ] && [ -n "$check" ] && [ -n "$remove_old" ] ||
    fail "the sequence lacks the helper's custom actions or RemoveExistingProducts"
[ "$validate" -lt "$close" ] && [ "$close" -lt "$check" ] && [ "$check" -lt "$initialize" ] &&
    [ "$initialize" -lt "$remove_old" ] && [ "$remove_old" -lt "$removal" ] &&
    [ "$removal" -lt "$files" ] ||
    fail "the order is not InstallValidate, close, check, InstallInitialize, RemoveExistingProducts, RemoveFiles, InstallFiles"
# From the Binary table (2); the close's exit code ignored (64), the check's not.
type() { awk -F '\t' -v a="$1" '$1 == a { print $2 }' "$staged.CustomAction.idt"; }
[ "$(type CaddelowCloseNotifiers)" = 66 ] && [ "$(type CaddelowCheckNotifierFree)" = 2 ] ||
    fail "the helper's actions are not the Binary table's exe, with the close's exit code ignored and the check's heeded"
echo "PASS: the setup helper closes the notifiers and checks the exe is free before the transaction; the old version is removed inside it, before any file is touched"
