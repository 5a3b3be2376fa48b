"""Lists the live records of a maildata table with Debian's dbfread, one
line per record: MBOX|STATUS|ONSERVER|MSG_ID|SUBJECT."""
import sys

from dbfread import DBF

for r in DBF(sys.argv[1], encoding='latin-1', load=True).records:
    print('%s|%s|%s|%s|%s' % (r['MBOX'], r['STATUS'], r['ONSERVER'], r['MSG_ID'], r['SUBJECT']))
