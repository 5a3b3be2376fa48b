"""Sends one message through an SMTP server as many mail programs write
text outside Western Europe: UTF-8 in Base64, a plain and an HTML
alternative, written by Python's email package and sent with smtplib.

Usage: send_base64_text.py HOST PORT FROM TO SUBJECT TEXT
Prints the message's Content-Type and its plain part's transfer encoding."""
import email.utils
import html
import smtplib
import sys
from email.message import EmailMessage

host, port, sender, rcpt, subject, text = sys.argv[1:7]
msg = EmailMessage()
msg['From'] = sender
msg['To'] = rcpt
msg['Subject'] = subject
msg['Date'] = email.utils.formatdate(localtime=True)
msg['Message-ID'] = email.utils.make_msgid(domain='example.org')
msg.set_content(text, charset='utf-8', cte='base64')
msg.add_alternative('<p>' + html.escape(text).replace('\n', '<br>\n') + '</p>\n',
                    subtype='html', charset='utf-8', cte='base64')
with smtplib.SMTP(host, int(port), timeout=60) as s:
    s.send_message(msg)
plain = msg.get_body(preferencelist=('plain',))
print(msg.get_content_type(), plain['Content-Transfer-Encoding'])
