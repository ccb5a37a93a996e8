#!/usr/bin/env python3
"""Writes the third-party notices of a Qt for Windows archive to standard output: Qt itself with
its source, each library compiled into its DLLs (from the attribution list that Qt's
qtattributionsscanner made of the source, kept only where a compiled file or an included header
lies in that library's files), and MinGW-w64's runtime, each with its licence texts.
Used by scripts/build-windows-qt.sh inside its Debian 13 root."""

import argparse
import json
import os
import re
import sys


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().rstrip() + "\n"


def as_list(value):
    if value is None:
        return []
    if isinstance(value, list):
        return [str(v) for v in value]
    return [line for line in str(value).splitlines() if line.strip()] or [str(value)]


def used_files(listing, build_dir):
    used = set()
    with open(listing, encoding="utf-8", errors="replace") as f:
        for line in f:
            path = line.strip()
            if path:
                used.add(os.path.normpath(os.path.join(build_dir, path)))
    return used


def is_built_in(entry, source, used):
    """True when a file that the build compiled or included belongs to the entry."""
    base = os.path.normpath(os.path.join(source, entry.get("Path", "")))
    files = entry.get("Files")
    if files:
        names = files if isinstance(files, list) else str(files).split()
        targets = [os.path.normpath(os.path.join(base, name)) for name in names]
    else:
        targets = [base]
    for target in targets:
        if target in used or any(path.startswith(target + os.sep) for path in used):
            return True
    return False


def licence_texts(entry, source):
    """The entry's own licence files, else the source's SPDX texts of its licence ids."""
    base = os.path.join(source, entry.get("Path", ""))
    texts = []
    for name in as_list(entry.get("LicenseFiles")) + as_list(entry.get("LicenseFile")):
        for candidate in (name, os.path.join(base, name), os.path.join(source, name)):
            if os.path.isfile(candidate):
                texts.append(text_of(candidate))
                break
    if not texts:
        for spdx in re.findall(r"[A-Za-z0-9.+-]+", entry.get("LicenseId", "")):
            if spdx in ("AND", "OR", "WITH"):
                continue
            path = os.path.join(source, "LICENSES", spdx + ".txt")
            if os.path.isfile(path):
                texts.append(text_of(path))
    return texts


def section(title):
    return "\n" + "=" * 78 + "\n" + title + "\n" + "=" * 78 + "\n\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--attributions", required=True)
    parser.add_argument("--used", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--qt-version", required=True)
    parser.add_argument("--mingw", required=True, help="versions of Debian's MinGW-w64 packages")
    parser.add_argument("--mingw-copyright", action="append", default=[],
                        help="a Debian copyright file of the MinGW-w64 runtime")
    args = parser.parse_args()

    with open(args.attributions, encoding="utf-8") as f:
        entries = json.load(f)
    used = used_files(args.used, args.build)
    built_in = sorted((e for e in entries if is_built_in(e, args.source, used)),
                      key=lambda e: (e.get("Name", "").lower(), e.get("Id", "")))
    if not built_in:
        sys.exit("no attribution matched a compiled file: the file lists do not fit together")

    out = []
    out.append("Third-party notices of the Caddelow Notifier for Windows\n\n"
               "The notifier's Windows package ships Qt's libraries and plugins, the libraries\n"
               "compiled into them, and the MinGW-w64 runtime linked into them. Each is listed\n"
               "below with its version, its copyright and its licence text.\n")

    out.append(section("Qt %s" % args.qt_version))
    out.append("Qt Core, Qt Gui, Qt Widgets and Qt Network (Qt6Core*.dll, Qt6Gui*.dll,\n"
               "Qt6Widgets*.dll, Qt6Network*.dll, named with the notifier's own infix) and their\n"
               "plugins (platforms, styles, imageformats).\n"
               "Copyright (C) The Qt Company Ltd. and other contributors.\n"
               "Licence: LGPL-3.0-only (the GNU Lesser General Public License version 3, which\n"
               "adds permissions to the GNU General Public License version 3; both texts below).\n"
               "Source: Debian's source package %s, version %s\n"
               "(https://sources.debian.org/src/%s/%s/, or `apt-get source %s=%s`),\n"
               "built unchanged but for one compiler option of the entry-point library.\n"
               % (args.package, args.version, args.package, args.version, args.package,
                  args.version))
    for spdx in ("LGPL-3.0-only", "GPL-3.0-only"):
        out.append("\n--- %s ---\n\n" % spdx)
        out.append(text_of(os.path.join(args.source, "LICENSES", spdx + ".txt")))

    out.append(section("Libraries compiled into Qt's DLLs"))
    for entry in built_in:
        out.append("\n" + "-" * 78 + "\n")
        out.append("%s %s\n" % (entry.get("Name", entry.get("Id", "?")),
                                entry.get("Version", "(no version given)")))
        if entry.get("Homepage"):
            out.append("Homepage: %s\n" % entry["Homepage"])
        out.append("Licence: %s (%s)\n" % (entry.get("License", "?"), entry.get("LicenseId", "?")))
        for line in as_list(entry.get("Copyright")):
            out.append(line.strip() + "\n")
        if entry.get("CopyrightFile") and os.path.isfile(entry["CopyrightFile"]):
            out.append(text_of(entry["CopyrightFile"]))
        for text in licence_texts(entry, args.source):
            out.append("\n" + text)

    out.append(section("MinGW-w64 runtime"))
    out.append("Linked into each DLL and program: libstdc++ and libgcc (GCC's runtime libraries:\n"
               "the GNU General Public License version 3 with the GCC Runtime Library Exception\n"
               "3.1) and MinGW-w64's winpthreads (MIT and BSD licences), from Debian's\n"
               "%s.\n" % args.mingw)
    for path in args.mingw_copyright:
        out.append("\n--- %s ---\n\n" % os.path.basename(os.path.dirname(path)))
        out.append(text_of(path))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
