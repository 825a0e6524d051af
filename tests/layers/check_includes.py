#!/usr/bin/env python3
"""Fails when a source file includes, or a target links, a layer it may not use.

Every tracked C/C++ file belongs to the component of the longest folder prefix
listed in allowed_edges.txt; each `#include "..."` of a product header names
another component. Every CMake target belongs to the component of its sources
(a product library to the one named like it); each product library it links
(`target_link_libraries`, or the LIBS of our library and test helpers) names
another component. An edge that the list does not allow is printed with the
file and line. The allowed edges themselves must form no cycle, so a library
can never end up below one it uses.
"""
import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc')


def load_rules(path):
    """Returns ({folder: component}, {component: set(allowed)})."""
    folders, allowed = {}, {}
    for number, raw in enumerate(open(path, encoding='utf-8'), 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        # component  folder[,folder...]  ->  allowed components
        m = re.match(r'^(\S+)\s+(\S+)\s*->\s*(.*)$', line)
        if not m:
            sys.exit(f'{path}:{number}: cannot read "{raw.rstrip()}"')
        name, dirs, deps = m.group(1), m.group(2), m.group(3).split()
        for d in dirs.split(','):
            folders[d.rstrip('/')] = name
        allowed.setdefault(name, set()).update(d for d in deps if d != '-')
    return folders, allowed


def component_of(path, folders):
    best = None
    for folder, name in folders.items():
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best[0]):
                best = (folder, name)
    return best[1] if best else None


def find_cycle(allowed):
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(allowed.get(node, ())):
            if state.get(nxt) == 1:
                return trail + [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [node])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(allowed):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def tracked_files(root, endings=SOURCE_ENDINGS):
    out = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard'],
                         check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines() if f.endswith(endings) and os.path.exists(os.path.join(root, f))]


def check(root, rules_path):
    folders, allowed = load_rules(rules_path)
    problems = []
    cycle = find_cycle(allowed)
    if cycle:
        problems.append('allowed edges form a cycle: ' + ' -> '.join(cycle))
    product_roots = {p.split('/', 1)[0] for p in folders}
    for rel in tracked_files(root):
        source = component_of(rel, folders)
        if source is None:
            if rel.split('/', 1)[0] in product_roots:
                problems.append(f'{rel}: in no component of {os.path.basename(rules_path)}')
            continue
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or '/' not in m.group(1):
                    continue  # a header beside the file, or a generated one
                target = component_of(m.group(1), folders)
                if target is None or target == source:
                    continue
                if target not in allowed.get(source, ()):
                    problems.append(f'{rel}:{number}: {source} may not include {m.group(1)} ({target})')
    return problems + link_problems(root, folders, allowed)


CMAKE_CALL = re.compile(r'\b(tollivo_library|tollivo_test|add_executable|add_library|target_link_libraries)\s*\(([^)]*)\)', re.S)
LINK_KEYWORDS = {'PRIVATE', 'PUBLIC', 'INTERFACE'}


def cmake_path(arg, cmake_dir):
    """A source or folder argument as a path from the root, or None."""
    for var in ('${CMAKE_CURRENT_SOURCE_DIR}', '${CMAKE_SOURCE_DIR}', '${TOLLIVO_ROOT}'):
        if arg.startswith(var):
            base = cmake_dir if var == '${CMAKE_CURRENT_SOURCE_DIR}' else ''
            return os.path.normpath(os.path.join(base, arg[len(var):].lstrip('/'))).lstrip('./')
    if '$' in arg or arg.isupper():
        return None
    return os.path.normpath(os.path.join(cmake_dir, arg))


def cmake_calls(root):
    for rel in tracked_files(root, ('CMakeLists.txt', '.cmake')):
        text = open(os.path.join(root, rel), encoding='utf-8').read()
        text = re.sub(r'#[^\n]*', '', text)
        for m in CMAKE_CALL.finditer(text):
            line = text.count('\n', 0, m.start()) + 1
            yield rel, line, m.group(1), m.group(2).split()


def link_problems(root, folders, allowed):
    """Each product library a target links, checked against the edges."""
    owner = {}   # target -> component
    links = []   # (file, line, target, [libraries])
    for rel, line, call, args in cmake_calls(root):
        if not args:
            continue
        cmake_dir = os.path.dirname(rel)
        name, rest = args[0], args[1:]
        if call == 'tollivo_library':
            if name not in allowed:
                links.append((rel, line, name, None))
            owner[name] = name
            libs = rest[rest.index('LIBS') + 1:] if 'LIBS' in rest else []
            links.append((rel, line, name, libs))
        elif call == 'tollivo_test':
            folder = cmake_path(rest[0], cmake_dir) if rest else None
            owner[name] = component_of(folder, folders) if folder else None
            libs = rest[rest.index('LIBS') + 1:] if 'LIBS' in rest else []
            libs = [l for l in libs if l != 'LABELS']
            links.append((rel, line, name, libs[:libs.index('LABELS')] if 'LABELS' in libs else libs))
        elif call in ('add_executable', 'add_library'):
            paths = [cmake_path(a, cmake_dir) for a in rest if a not in ('WIN32', 'STATIC', 'INTERFACE')]
            sources = [p for p in paths if p and p.endswith(SOURCE_ENDINGS)]
            where = sources[0] if sources else cmake_dir
            owner.setdefault(name, component_of(where, folders))
        else:
            links.append((rel, line, name, [a for a in rest if a not in LINK_KEYWORDS]))
    problems = []
    for rel, line, target, libs in links:
        if libs is None:
            problems.append(f'{rel}:{line}: library {target} is no component of allowed_edges.txt')
            continue
        source = owner.get(target)
        for lib in libs:
            if lib not in allowed or lib == source:
                continue  # a system or third-party library, or itself
            if source is None or lib not in allowed.get(source, ()):
                problems.append(f'{rel}:{line}: {target} ({source}) may not link {lib}')
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--rules', default=os.path.join(here, 'allowed_edges.txt'))
    args = parser.parse_args()
    problems = check(args.root, args.rules)
    for p in problems:
        print(p)
    print(f'{0 if problems else 1} passed, {1 if problems else 0} failed')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
