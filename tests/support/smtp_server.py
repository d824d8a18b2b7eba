#!/usr/bin/python3
"""A real SMTP server for the mail tests, on Debian's aiosmtpd.

Listens on 127.0.0.1 (the port given, or a free one), plain, with STARTTLS
required, or with implicit TLS (SMTPS); with --login it requires AUTH and
accepts only that login and password. Each message is saved to the spool
directory as "<n>.mail" (written under a temporary name, then renamed):

    mail-from: <envelope sender>
    rcpt-to: <recipient>          (one line per recipient, in order)
    auth: <login, or empty>
    tls: yes|no
    <empty line>
    <the DATA bytes as received, CRLF line ends>

Standard output carries one line per event, flushed at once, for the test
to wait on: "ready <port>" when listening, "message <n>" once a message is
saved, "auth-refused <login>" for a refused login. The server ends when its
standard input reaches end of file (the test closed it, or died) or on
SIGTERM/SIGKILL.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Spool:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        uses_tls = server.transport is not None and server.transport.get_extra_info("ssl_object") is not None
        login = session.login_data if session.authenticated else b""
        if isinstance(login, str):
            login = login.encode()
        head = [b"mail-from: " + envelope.mail_from.encode()]
        head += [b"rcpt-to: " + rcpt.encode() for rcpt in envelope.rcpt_tos]
        head.append(b"auth: " + (login or b""))
        head.append(b"tls: " + (b"yes" if uses_tls else b"no"))
        path = os.path.join(self.directory, "%d.mail" % self.count)
        with open(path + ".tmp", "wb") as out:
            out.write(b"\n".join(head) + b"\n\n" + envelope.original_content)
        os.rename(path + ".tmp", path)
        say("message %d" % self.count)
        return "250 Message accepted"


def authenticator_for(login, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        given = auth_data.login.decode(errors="replace")
        if given == login and auth_data.password.decode(errors="replace") == password:
            return AuthResult(success=True, auth_data=auth_data)
        say("auth-refused " + given)
        return AuthResult(success=False, handled=False)
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", choices=["plain", "starttls", "smtps"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    spool = Spool(args.spool)
    options = dict(hostname="smtp.test", data_size_limit=1 << 20)
    if args.login is not None:
        options.update(auth_required=True, authenticator=authenticator_for(args.login, args.password),
                       auth_require_tls=args.mode == "starttls")
    if args.mode == "starttls":
        options.update(tls_context=context, require_starttls=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(spool, loop=loop, **options), host="127.0.0.1", port=args.port,
        ssl=context if args.mode == "smtps" else None))
    port = server.sockets[0].getsockname()[1]

    def stdin_readable():
        if not os.read(0, 4096):
            loop.stop()
    loop.add_reader(0, stdin_readable)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    say("ready %d" % port)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
