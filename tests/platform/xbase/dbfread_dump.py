"""Dumps a table with Debian's dbfread, one line per record: live records
first, then deleted ones, each as L| or D| followed by NAME=value fields
separated by |. Text and memo values are hex of their bytes; numbers and
logicals as Python prints them; None for an empty value."""
import sys

from dbfread import DBF

table = DBF(sys.argv[1], encoding='latin-1', load=True)
print('FIELDS ' + ' '.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)
                           for f in table.fields))


def conv(v):
    if v is None:
        return 'None'
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, str):
        return v.encode('latin-1').hex()
    return str(v)


for tag, recs in (('L', table.records), ('D', table.deleted)):
    for r in recs:
        print(tag + '|' + '|'.join('%s=%s' % (k, conv(v)) for k, v in r.items()))
