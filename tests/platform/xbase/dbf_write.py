"""Writes a FoxPro table with Debian's python3-dbf for our engine to read."""
import sys

import dbf

t = dbf.Table(sys.argv[1], 'name C(20); qty N(5,0); flag L; notes M', dbf_type='fp', codepage='cp1252')
t.open(mode=dbf.READ_WRITE)
t.append(('Zo\u00eb', 5, True, 'line1\r\nline2 ' * 40))
t.append(('second', -12, False, ''))
t.append(('third', 0, None, 'x'))
dbf.delete(t[1])
t.close()
