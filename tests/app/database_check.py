"""Independent check of the mail database files in a folder, with Debian's
dbfread (table structure and records) and index_dump / XBase::Index of
libdbd-xbase-perl (tags, key expressions and every index entry).

usage: database_check.py FOLDER maildata=N acctdata=N addbook=N colorflt=N
where N is the number of records in the table, deleted ones included."""
import os
import subprocess
import sys

from dbfread import DBF

THREAD = ('iif(Rat("RE: ",upper(subject))>0,upper(Substr(subject,Rat("RE: ",upper(subject))+4,124))+Space(4),'
          'upper(subject))+Str(RecNo(),6,0)')

TABLES = {
    'maildata': {
        'fields': 'status N2 account C128 mbox C32 name C128 subject C128 date_time C32 new L1 msg_id C128 '
                  'returnpath C128 replyto C128 encrypted L1 bookmark L1 pending L1 followup L1 next_date C32 '
                  'protected L1 onserver L1 no_body L1 get_body L1 header M10 body M10 ebody M10 cc M10 bcc M10 '
                  'attachment M10',
        'tags': [('MSG_ID', 'msg_id'), ('ACCOUNT', 'upper(account)'), ('MBOX', 'mbox'), ('STATUS', 'status'),
                 ('SUBJECT', 'upper(subject)'), ('NAME', 'upper(name)'), ('THREAD', THREAD)],
    },
    'acctdata': {
        'fields': 'acct_name C128 ret_add C128 real_name C128 company C128 user_id C128 pop3_serv C128 '
                  'pop3_port N3 password C128 req_pass L1 auto_rep L1 auto_chk L1 auto_freq N4 rep_file C254 '
                  'kill_file C254 fwd_mail L1 fwd_to C128 leave L1 leave_we L1 leave_fm L1 leave_beg C8 '
                  'leave_end C8 leave_big L1 leave_size N3 sig_file C254 smtp_serv C128 smtp_port N3 save_out L1 '
                  'kill_reply L1 last C128 next C32 folders M10 kill_list M10 filters M10 purge_days N3',
        'tags': [('ACCTNAME', 'upper(acct_name)')],
    },
    'addbook': {
        'fields': 'shortcut C24 recipients M10 cc M10 bcc M10 times N6 date_time C32',
        'tags': [('SHORTCUT', 'upper(shortcut)'), ('TIMES', 'times')],
    },
    'colorflt': {
        'fields': 'cField C7 cContains C32 cColor C12',
        'tags': [],
    },
}

failures = []


def fail(text):
    failures.append(text)
    print('FAIL ' + text)


def raw_records(path, table):
    """Every record in file order as (recno, deleted, {FIELD: raw bytes})."""
    with open(path, 'rb') as f:
        data = f.read()
    hlen, rlen = table.header.headerlen, table.header.recordlen
    out = []
    for n in range(table.header.numrecords):
        rec = data[hlen + n * rlen: hlen + (n + 1) * rlen]
        pos, values = 1, {}
        for fld in table.fields:
            values[fld.name] = rec[pos:pos + fld.length]
            pos += fld.length
        out.append((n + 1, rec[:1] == b'*', values))
    return out


def rat(needle, hay):
    i = hay.rfind(needle)
    return i + 1


def key_of(expr, recno, v):
    def text(name):
        return v[name].decode('latin-1')
    if expr == THREAD:
        subj = text('SUBJECT')
        up = subj.upper()
        r = rat('RE: ', up)
        base = (subj[r + 3:r + 3 + 124].upper().ljust(124) + ' ' * 4) if r > 0 else up
        return (base + str(recno).rjust(6)).rstrip(' ')
    if expr.startswith('upper('):
        return text(expr[6:-1].upper()).upper().rstrip(' ')
    return text(expr.upper()).rstrip(' ')


def perl_key_string(cdx, tag):
    script = ('use XBase::Index; my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => "C") '
              'or die XBase::Index->errstr; print $i->{key_string};')
    return subprocess.run(['perl', '-e', script, cdx, tag], check=True, capture_output=True).stdout.decode('latin-1')


def check_table(folder, name, count):
    layout = TABLES[name]
    path = os.path.join(folder, name + '.dbf')
    if not os.path.exists(path):
        fail(f'{name}.dbf missing')
        return
    table = DBF(path, encoding='latin-1', load=True)
    got = ' '.join(f'{f.name}:{f.type}{f.length}.{f.decimal_count}' for f in table.fields)
    want_parts = layout['fields'].split()
    want = ' '.join(f'{n.upper()}:{t[0]}{t[1:]}.0' for n, t in zip(want_parts[::2], want_parts[1::2]))
    if got != want:
        fail(f'{name} fields\n  got  {got}\n  want {want}')
    total = len(table.records) + len(table.deleted)
    if total != count or table.header.numrecords != count:
        fail(f'{name}: {total} records, {count} expected')
    memo = any(f.type == 'M' for f in table.fields)
    if os.path.exists(os.path.join(folder, name + '.fpt')) != memo:
        fail(f'{name}.fpt should {"" if memo else "not "}exist')
    cdx = os.path.join(folder, name + '.cdx')
    if not layout['tags']:
        if os.path.exists(cdx):
            fail(f'{name}.cdx should not exist')
        print(f'{name}: {count} records, no index')
        return
    if not os.path.exists(cdx):
        fail(f'{name}.cdx missing')
        return
    tags = subprocess.run(['index_dump', '--type', 'char', cdx], check=True,
                          capture_output=True).stdout.decode('latin-1').split()
    if sorted(tags) != sorted(t for t, _ in layout['tags']):
        fail(f'{name}.cdx tags {tags}')
        return
    records = raw_records(path, table)
    for tag, expr in layout['tags']:
        ks = perl_key_string(cdx, tag)
        if ks != expr:
            fail(f'{name}.cdx {tag}: key expression {ks!r}, expected {expr!r}')
        numeric = expr in ('status', 'times')
        out = subprocess.run(['index_dump', '--type', 'num' if numeric else 'char', cdx, tag], check=True,
                             capture_output=True).stdout.decode('latin-1')
        got = []
        for line in out.split('\n'):
            if not line:
                continue
            key, rec = line.rsplit(' ', 1)
            got.append((float(key) if numeric else key.rstrip(' '), int(rec)))
        if numeric:
            want = [(float(v[expr.upper()].strip() or b'0'), n) for n, _, v in records]
        else:
            want = [(key_of(expr, n, v), n) for n, _, v in records]
        want.sort(key=lambda e: ((e[0] if numeric else e[0].encode('latin-1')), e[1]))
        if got != want:
            fail(f'{name}.cdx {tag}: {len(got)} entries from index_dump, {len(want)} expected')
            for g, w in zip(got, want):
                if g != w:
                    print(f'  first difference: {g!r} != {w!r}')
                    break
    print(f'{name}: {count} records, {len(layout["tags"])} tags agree')


def main():
    folder = sys.argv[1]
    for arg in sys.argv[2:]:
        name, count = arg.split('=')
        check_table(folder, name, int(count))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
