#!/usr/bin/env python3
"""The lock check: clang's thread-safety analysis over the product sources.

Compiles every source of app/, core/ and platform/ on its own, syntax only,
with clang and -Wthread-safety -Werror, from the compile commands of a tree
configured for it (scripts/check-locks.sh makes it). One file at a time, so a
header that leans on an include another file of its unity batch happened to
make fails here too.

First it checks the check: tests/locks/unguarded.cpp, which writes a guarded
field without its lock, must fail it (were the attributes lost, say by a
macro that no longer sees clang, every file would pass unchecked).

    check-locks.py BUILD_DIR SOURCE_DIR JOBS
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FLAGS = ['-fsyntax-only', '-Wthread-safety', '-Wthread-safety-beta', '-Werror']


def commands(build, source):
    with open(os.path.join(build, 'compile_commands.json')) as f:
        entries = json.load(f)
    for e in entries:
        rel = os.path.relpath(e['file'], source)
        if rel.split(os.sep)[0] not in ('app', 'core', 'platform'):
            continue
        args, skip = [], False
        for a in shlex.split(e['command']):
            if skip:
                skip = False
            elif a == '-o':
                skip = True
            elif a != '-c':
                args.append(a)
        yield rel, args[:1] + FLAGS + args[1:], e['directory']


def check(job):
    rel, args, cwd = job
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    return rel, r.returncode, r.stderr


def proves_itself(todo, source):
    """The fixture compiled as a platform source is, and fails for its locks."""
    fixture = os.path.join(source, 'tests', 'locks', 'unguarded.cpp')
    rel, args, cwd = next(j for j in todo if j[0].startswith('platform' + os.sep))
    args = [fixture if os.path.abspath(os.path.join(cwd, a)) == os.path.join(source, rel) else a
            for a in args]
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    wanted = ["writing variable 'n' requires holding mutex", "calling function 'add_locked' requires holding mutex"]
    missing = [w for w in wanted if w not in r.stderr]
    if r.returncode == 0 or missing:
        sys.stdout.write(f'check-locks: {fixture} passed the check; missing findings: {missing}\n{r.stderr}')
        return False
    if r.stderr.count('error:') != len(wanted):
        sys.stdout.write(f'check-locks: {fixture} failed for more than its two faults:\n{r.stderr}')
        return False
    return True


def main():
    build, source, jobs = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    todo = sorted(commands(build, source))
    if not todo:
        print('check-locks: no product sources in', build, file=sys.stderr)
        return 2
    if not proves_itself(todo, source):
        return 1
    failed = 0
    with ThreadPoolExecutor(max(1, jobs)) as pool:
        for rel, rc, err in pool.map(check, todo):
            if rc != 0:
                failed += 1
                sys.stdout.write(f'--- {rel}\n{err}')
    print(f'check-locks: {len(todo)} files, {failed} with findings')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
