#!/usr/bin/env python3
"""Fails when an #include goes against the direction of the layers.

    platform/text   nothing of ours
    platform/net    platform/text
    platform/os     platform/text
    platform/xbase  platform/text, platform/os
    platform/ui     platform/text, platform/os, platform/xbase (record binding;
                    and Qt)
    mail            platform/text, platform/net; no Qt
    app, forms      everything; only the main block and start-up include
                    app/mainform.h
Qt headers (<Q...>) are for platform/ui, app and forms only.
Usage: check_includes.py SOURCE_ROOT
"""
import os
import re
import sys

ALLOWED = {
    'platform/text': {'platform/text'},
    'platform/net': {'platform/text', 'platform/net'},
    'platform/os': {'platform/text', 'platform/os'},
    'platform/xbase': {'platform/text', 'platform/os', 'platform/xbase'},
    'platform/ui': {'platform/text', 'platform/os', 'platform/xbase', 'platform/ui'},
    'mail': {'platform/text', 'platform/net', 'mail'},
    'app': None,  # anything of ours
    'forms': None,
}
QT_ALLOWED = {'platform/ui', 'app', 'forms'}
MAINFORM_INCLUDERS = {'app/mainform.cpp', 'app/mainform.h', 'app/main.cpp', 'app/startup.cpp'}
OURS = ('mail/', 'platform/', 'app/', 'forms/')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel):
    """The layer a file of ours belongs to ('platform/os', 'mail', ...)."""
    parts = rel.split('/')
    if parts[0] == 'platform' and len(parts) > 2:
        return 'platform/' + parts[1]
    if parts[0] in ('mail', 'app', 'forms') and len(parts) > 1:
        return parts[0]
    return None


def check(root):
    faults = []
    for top in ('mail', 'platform', 'app', 'forms'):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, '/')
                layer = layer_of(rel)
                if layer is None or layer not in ALLOWED:
                    faults.append(f'{rel}: not in a known layer')
                    continue
                with open(path, encoding='utf-8', errors='replace') as f:
                    for no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        close = '>' if kind == '<' else '"'
                        where = f'{rel}:{no}: #include {kind}{target}{close}'
                        if kind == '<' and re.match(r'Q[A-Za-z]', target) and layer not in QT_ALLOWED:
                            faults.append(f'{where}: Qt in {layer}')
                            continue
                        if kind != '"' or not target.startswith(OURS):
                            continue
                        to = layer_of(target)
                        allowed = ALLOWED[layer]
                        if allowed is not None and to not in allowed:
                            faults.append(f'{where}: {layer} may not include {to}')
                        if target == 'app/mainform.h' and rel not in MAINFORM_INCLUDERS:
                            faults.append(f'{where}: only the main block and start-up '
                                          'include the main window')
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} include(s) against the direction of the layers')
        return 1
    print('includes follow the direction of the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
