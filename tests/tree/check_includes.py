#!/usr/bin/env python3
"""Fails when an #include goes against the direction of the layers.

The program is windows over units over the mail library and the platform:

    forms           the windows: the main window and its builders, the
                    composer, the dialogs, the start-up; may include
                    everything; only the main block, the start-up and the
                    main window itself include forms/mainform.h
    app             the command units: app, mail and platform; never a
                    window (forms/) and never a Qt Widgets header (Qt only
                    from QtCore and QtGui)
    mail            platform/text, platform/net; no Qt
    platform/ui     platform/text, platform/os, platform/xbase (record
                    binding; and Qt)
    platform/xbase  platform/text, platform/os
    platform/os     platform/text
    platform/net    platform/text
    platform/text   nothing of ours

Qt headers (<Q...>, <QtModule/...>, <q....h>) are for platform/ui, app and
forms only. Which Qt module a header belongs to is looked up in the Qt
header folder (QT_HEADERS; without it, qtpaths6 or qmake6 is asked).
Usage: check_includes.py SOURCE_ROOT [QT_HEADERS]
"""
import os
import re
import subprocess
import sys

PLATFORM = {'platform/text', 'platform/net', 'platform/os', 'platform/xbase', 'platform/ui'}
ALLOWED = {
    'platform/text': {'platform/text'},
    'platform/net': {'platform/text', 'platform/net'},
    'platform/os': {'platform/text', 'platform/os'},
    'platform/xbase': {'platform/text', 'platform/os', 'platform/xbase'},
    'platform/ui': {'platform/text', 'platform/os', 'platform/xbase', 'platform/ui'},
    'mail': {'platform/text', 'platform/net', 'mail'},
    'app': PLATFORM | {'mail', 'app'},
    'forms': None,  # anything of ours
}
QT_ALLOWED = {'platform/ui', 'app', 'forms'}
# The Qt modules a layer may take from; a layer not named here takes any.
QT_MODULES = {'app': {'QtCore', 'QtGui'}}
MAINFORM = 'forms/mainform.h'
MAINFORM_INCLUDERS = {'forms/mainform.cpp', 'forms/mainform.h', 'forms/main.cpp',
                      'forms/startup.cpp'}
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


def find_qt_headers():
    for cmd in (['qtpaths6', '--query', 'QT_INSTALL_HEADERS'],
                ['qmake6', '-query', 'QT_INSTALL_HEADERS']):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            continue
        if out and os.path.isdir(out):
            return out
    return None


class QtModules:
    """Tells the Qt module of an angle-bracket include, or None for one that
    is not Qt's."""

    def __init__(self, headers):
        self.headers = headers
        self.modules = sorted(d for d in os.listdir(headers)
                              if d.startswith('Qt') and os.path.isdir(os.path.join(headers, d)))
        self.cache = {}

    def module_of(self, target):
        if target in self.cache:
            return self.cache[target]
        module = None
        first = target.split('/')[0]
        if first in self.modules:
            module = first  # <QtWidgets/QWidget> or the module header <QtWidgets>
        elif target[:1] in ('Q', 'q') and '/' not in target:
            for m in self.modules:
                if os.path.isfile(os.path.join(self.headers, m, target)):
                    module = m
                    break
            if module is None and re.match(r'Q[A-Z]', target):
                module = '?'  # looks like a Qt class, but no module has it
        self.cache[target] = module
        return module


def check(root, qt):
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
                        if kind == '<':
                            module = qt.module_of(target)
                            if module is None:
                                continue
                            if layer not in QT_ALLOWED:
                                faults.append(f'{where}: Qt in {layer}')
                            elif layer in QT_MODULES and module not in QT_MODULES[layer]:
                                faults.append(f'{where}: {layer} may take Qt only from '
                                              f'{" and ".join(sorted(QT_MODULES[layer]))}, '
                                              f'not {module}')
                            continue
                        if not target.startswith(OURS):
                            continue
                        to = layer_of(target)
                        allowed = ALLOWED[layer]
                        if allowed is not None and to not in allowed:
                            faults.append(f'{where}: {layer} may not include {to}')
                        if target == MAINFORM and rel not in MAINFORM_INCLUDERS:
                            faults.append(f'{where}: only the main block, the start-up and '
                                          'the main window include the main window')
    return faults


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    headers = sys.argv[2] if len(sys.argv) == 3 else find_qt_headers()
    if not headers or not os.path.isdir(os.path.join(headers, 'QtCore')):
        print(f'no Qt header folder (given: {headers!r}); pass it as QT_HEADERS')
        return 2
    faults = check(sys.argv[1], QtModules(headers))
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} include(s) against the direction of the layers')
        return 1
    print('includes follow the direction of the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
