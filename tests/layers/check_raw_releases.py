#!/usr/bin/env python3
"""Fails when a source file releases a system resource by hand.

Everything the system hands out to be released (handles, keys, libraries,
GDI objects, mapped views, system-allocated memory, certificates) has an
owner in platform/sys/scoped_handle.h, one trait per release function. A
release function named anywhere else (called, or passed as a deleter) is a
hand-written owner that can leak on an early return or clobber the caller's
last error; it is printed with the file and line. Comments and string
literals do not count. Every tracked C/C++ file is read, tests and tools
included; the few files allowed a name are listed in EXCEPTIONS with the
reason.
"""
import argparse
import os
import re
import subprocess
import sys

TRAITS = 'platform/sys/scoped_handle.h'

# Each has a trait in TRAITS; the check makes sure it still has one.
RELEASE_FUNCTIONS = (
    'CloseHandle', 'RegCloseKey', 'FindClose', 'FreeLibrary', 'LocalFree', 'GlobalFree',
    'CoTaskMemFree', 'DeleteObject', 'DeleteDC', 'UnmapViewOfFile',
    'CertFreeCertificateContext', 'CertFreeCertificateChain', 'CertCloseStore', 'VirtualFree',
    'RpcStringFreeW', 'BCryptCloseAlgorithmProvider', 'BCryptDestroyHash',
)

# path -> {function: reason}; '*' stands for every function.
EXCEPTIONS = {
    TRAITS: {'*': 'the traits themselves: the one place each release function is called'},
}

SOURCE_ENDINGS = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')
NAME = re.compile(r'(?<![\w.])(?<!->)(?:::\s*)?\b(' + '|'.join(RELEASE_FUNCTIONS) + r')\b')


def strip_comments_and_strings(text):
    """The text with comments and string/character literals blanked out
    (line breaks kept, so line numbers stay right)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + (c if j - i >= 2 else ''))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def tracked_files(root):
    out = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard'],
                         check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines()
            if f.endswith(SOURCE_ENDINGS) and os.path.exists(os.path.join(root, f))]


def raw_releases(rel, text):
    """(line, function) of every release function named in code."""
    allowed = EXCEPTIONS.get(rel, {})
    code = strip_comments_and_strings(text)
    found = []
    for number, line in enumerate(code.split('\n'), 1):
        for m in NAME.finditer(line):
            name = m.group(1)
            if '*' not in allowed and name not in allowed:
                found.append((number, name))
    return found


def check(root):
    files = tracked_files(root)
    problems = []
    if TRAITS not in files:
        return [f'{TRAITS}: not found; nothing was checked'], 0
    traits = strip_comments_and_strings(open(os.path.join(root, TRAITS), encoding='utf-8').read())
    for name in RELEASE_FUNCTIONS:
        if not re.search(r'static bool Close\([^)]*\)\s*\{[^}]*::' + name + r'\(', traits):
            problems.append(f'{TRAITS}: no trait releases with {name}')
    for rel in sorted(files):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for number, name in raw_releases(rel, text):
            problems.append(f'{rel}:{number}: {name} by hand; use an owner of {TRAITS}')
    return problems, len(files)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    args = parser.parse_args()
    problems, scanned = check(args.root)
    for p in problems:
        print(p)
    print(f'{scanned} files read; {0 if problems else 1} passed, {1 if problems else 0} failed')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
